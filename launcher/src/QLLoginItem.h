// Registration of the launcher as a login item of the desktop session: an autostart entry
// (a desktop-entry file in the user's autostart folder) that starts the launcher's
// executable at login.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillo::launcher {

inline constexpr const char* kQLLoginItemFileName = "quillo-helper-nsb.desktop";

// $XDG_CONFIG_HOME/autostart, or ~/.config/autostart when that is unset, empty or relative.
// Nothing when no home folder can be found either.
std::optional<std::string> loginItemDirectory();

// `path` as one argument of an entry's Exec line: always quoted, with the quoting and the
// file's own escaping applied. Nothing for a path that cannot stand in an entry (control
// characters).
std::optional<std::string> loginItemExecArgument(std::string_view path);

// The full entry that starts `executablePath`, or nothing when the path cannot stand in one.
std::optional<std::string> loginItemEntry(std::string_view executablePath);

// Writes the entry starting `executablePath` into `directory` (made, as 0700, when missing),
// replacing any earlier one in a single step. On failure returns false and says why in `error`.
bool registerLoginItem(const std::string& executablePath, const std::string& directory,
                       std::string& error);

// Removes the entry; an entry that is not there counts as removed.
bool unregisterLoginItem(const std::string& directory, std::string& error);

}  // namespace quillo::launcher
