// The service a data folder syncs with: `quillo --server URL ...` (the engine's Local
// environment).
//
// The URL is a setting of the data folder, kept in the folder's user defaults once given: the
// folder's account, its token and its sync markers belong to one service, so the folder keeps
// talking to that one instead of depending on an option that a later command might leave out
// (and then send the folder's data somewhere else). Only http and https URLs of this machine
// are taken (127.0.0.0/8, localhost, [::1]): nothing of a folder leaves the computer by a typo.
//
// Without a setting the engine's own environment stays as it is configured.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillo {

// The user-defaults key of the setting.
inline constexpr const char* kServerURLKey = "QuilloServerURL";

// The URL without trailing slashes when it is an http(s) URL of a loopback host (optional
// port 1-65535, optional path; no user, query or fragment); nothing otherwise. `why` tells
// what is wrong.
std::optional<std::string> loopbackServerURL(std::string_view text, std::string* why = nullptr);
// The same, as a usage error naming the option.
std::string requireServerURL(const std::string& text);

// Stores `given` (when there is one) as the folder's setting, then points the engine's Local
// environment at the folder's setting when it has one. Call with the data folder's lock held.
void applyServerSetting(const std::optional<std::string>& given);
// The folder's setting; nothing when none is stored or the stored text is no loopback URL.
std::optional<std::string> serverSetting();

}  // namespace quillo
