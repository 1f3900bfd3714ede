// The user's base folders, as the XDG base-directory rules name them.
//
// Each is read anew on every call, so a test can point it elsewhere with setenv(). A variable
// that is unset, empty or not an absolute path is ignored, as the rules require, and the
// folder falls back to its place under the home folder ($HOME, else the password database).
// None of these creates a folder. Thread-safe as long as nobody changes the environment at
// the same time.
#pragma once

#include <filesystem>

namespace FHPaths {

// $HOME, else the home folder of the user's password entry, else the current folder.
std::filesystem::path homeDir();
// $XDG_CONFIG_HOME or ~/.config: small settings files (the user-defaults store).
std::filesystem::path configHome();
// $XDG_DATA_HOME or ~/.local/share: the application folder with the store and the log.
std::filesystem::path dataHome();
// $XDG_CACHE_HOME or ~/.cache: what may be thrown away and made again.
std::filesystem::path cacheHome();

}  // namespace FHPaths
