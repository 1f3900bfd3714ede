// What the tracker needs of the operating system: folders, machine facts, random identifiers
// and files replaced atomically.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fhmetrics {

// $XDG_DATA_HOME or ~/.local/share; $XDG_CONFIG_HOME or ~/.config. A relative setting is
// ignored, as the XDG rules ask.
std::string xdgDataHome();
std::string xdgConfigHome();

// The machine's product name from DMI (the device-tree model on boards without DMI), at most
// 255 bytes, trailing white space removed; empty when neither exists.
std::string readMachineName();
// The kernel's release numbers as "major.minor.patch" (missing numbers are 0).
std::string kernelVersion();
// The user's first preferred language as a language tag ("de-DE"), from LANGUAGE, LC_ALL,
// LC_MESSAGES and LANG in that order; "en" for the C locale or none.
std::string preferredLanguage();
// Converts one POSIX locale name ("pt_BR.UTF-8@euro") into a language tag ("pt-BR").
std::string languageTagFromLocale(std::string_view locale);

// 32 upper-case hexadecimal digits of a new random (version 4) UUID.
std::string newUUIDText();

// Creates `path` and its missing parents (mode 0700); true when it exists afterwards.
bool makeDirectories(const std::string& path);
// What tells one version of a file from another: any write through writeFileAtomically() gives
// the path a new file, and so a new stamp.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedSeconds = 0;
  int64_t modifiedNanoseconds = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
std::optional<FileStamp> fileStamp(const std::string& path);

// The whole file, or nullopt when it cannot be read.
std::optional<std::string> readFile(const std::string& path);
// Writes `contents` to a new file beside `path`, flushes it to disk and renames it over `path`,
// so a reader sees the old or the new file, never a part. The file is private to the user.
bool writeFileAtomically(const std::string& path, std::string_view contents);

enum class NewFileResult { Written, Exists, Failed };
// Like writeFileAtomically(), but never replaces a file: Exists (and nothing written) when
// `path` is taken, also by a writer in another process at the same moment.
NewFileResult writeNewFileAtomically(const std::string& path, std::string_view contents);

// The names of the entries of the folder `path` (no "." or ".."); empty when there is none.
std::vector<std::string> folderEntries(const std::string& path);
// Removes the file `path`; true when it is gone afterwards.
bool removeFile(const std::string& path);

}  // namespace fhmetrics
