/*
 * Finds the engine's resource folder from where its library was loaded, with a configured folder
 * as the last choice.
 */
#include "facade/FHResources.h"

#include <dlfcn.h>

#include <system_error>
#include <vector>

#include "fhapi/FHUIFactory.h"

#ifndef QUILLO_ENGINE_RESOURCE_DIR
#define QUILLO_ENGINE_RESOURCE_DIR ""
#endif

std::optional<std::filesystem::path> FHResourceFolderForLibrary(
    const std::filesystem::path& libraryPath, const std::filesystem::path& configuredFolder) {
  std::vector<std::filesystem::path> candidates;
  if (!libraryPath.empty()) {
    std::filesystem::path libdir = libraryPath.parent_path();
    // For /usr/lib/libx.so this gives /usr/share/fhapiengine; from /usr/lib/x86_64-linux-gnu only
    // the next candidate, one level further up, gets there.
    candidates.push_back(libdir / ".." / "share" / "fhapiengine");
    candidates.push_back(libdir / ".." / ".." / "share" / "fhapiengine");
  }
  if (!configuredFolder.empty()) candidates.push_back(configuredFolder);
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (std::filesystem::is_directory(candidate, ec)) {
      auto canonical = std::filesystem::weakly_canonical(candidate, ec);
      // If resolving links fails, the folder is still returned, with its ".." parts removed by
      // text alone.
      return ec ? candidate.lexically_normal() : canonical;
    }
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> FHBundle::frameworkBundle() {
  // Worked out once, on the first call; a folder installed later is not noticed, even after
  // nullopt.
  static const std::optional<std::filesystem::path> folder = [] {
    // The library this function lives in, wherever the application loaded it from.
    Dl_info info{};
    std::filesystem::path library;
    // When dladdr fails, library stays empty and only the configured folder is tried.
    if (dladdr(reinterpret_cast<void*>(&FHBundle::frameworkBundle), &info) && info.dli_fname)
      library = info.dli_fname;
    return FHResourceFolderForLibrary(library, QUILLO_ENGINE_RESOURCE_DIR);
  }();
  return folder;
}
