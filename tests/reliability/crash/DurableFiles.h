// What a disk holds of the files the engine keeps beside its store (defaults with the sync
// markers, sealed credentials) after a power cut. The engine replaces such a file by writing a
// temporary one, syncing it, renaming it into place and syncing the folder; only the folder's
// sync makes the rename (or a removal) survive a power cut. This process's rename, unlink,
// remove, fsync and fdatasync are wrapped to follow that: each file of the data folder is known
// as of its last durable state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace crash {

// Takes the files under `dataFolder` as they are now as durable (earlier processes synced
// them, or the disk had time) and starts following this process's renames, removals and syncs.
void followDurableFiles(const std::filesystem::path& dataFolder);

// Whether `path` was followed at all (a file under the data folder, SQLite's aside).
bool isFollowed(const std::filesystem::path& path);

// The content a disk holds of `path` after a power cut now; nullopt when the file would not be
// there.
std::optional<std::string> durableContentOf(const std::filesystem::path& path);

// Every followed path that existed at some moment: files removed since are among them.
std::vector<std::filesystem::path> followedPaths();

}  // namespace crash
