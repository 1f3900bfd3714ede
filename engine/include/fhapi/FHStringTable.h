// FHStringTable: the host application's localised texts.
//
// The engine never holds user-visible texts: it passes localisation keys ("label_...",
// "api_error_...") to the table the host installs. A key the host has no text for reads as
// the key itself. Thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <string>

using FHStringLookup = std::function<std::optional<std::string>(const std::string& key)>;

// Installs the host's lookup (nullptr removes it). Call it at launch.
void FHSetStringLookup(FHStringLookup lookup);
// The host's text for `key`, or `key` itself when the host has none.
std::string FHLocalizedString(const std::string& key);
