// Where the engine's installed resources are.
#pragma once

#include <filesystem>
#include <optional>

// The resource folder that belongs to the engine library at `libraryPath`: the first folder
// of "<libdir>/../share/fhapiengine", "<libdir>/../../share/fhapiengine" (a multiarch libdir)
// and `configuredFolder` that exists; nullopt when none does.
std::optional<std::filesystem::path> FHResourceFolderForLibrary(
    const std::filesystem::path& libraryPath, const std::filesystem::path& configuredFolder);
