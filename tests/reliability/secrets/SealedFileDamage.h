// Ways the credentials file and its key can come to harm between two runs: cut short, written
// over, one bit turned, a key that is not the one it was sealed with, a key gone or cut short.
// Files are damaged in place, so they keep the mode the engine gave them, as a damaged disk
// would leave them.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "TokenSearch.h"

namespace reliability {

constexpr const char* kSealedFile = "Credentials.sealed";
constexpr const char* kKeyFile = "Credentials.key";
constexpr const char* kSealedMagic = "FHSEALv1";
constexpr size_t kSealedMagicSize = 8;

// Rewrites an existing file's bytes without making a new file.
inline void overwriteInPlace(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string randomBytes(size_t size, std::mt19937_64& random) {
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random() & 0xff);
  return bytes;
}

struct SealedFileDamage {
  const char* name;
  void (*apply)(const std::filesystem::path& folder, std::mt19937_64& random);
};

inline const std::vector<SealedFileDamage>& sealedFileDamages() {
  static const std::vector<SealedFileDamage> damages = {
      {"truncated",
       [](const std::filesystem::path& folder, std::mt19937_64& random) {
         std::string bytes = bytesOf(folder / kSealedFile);
         bytes.resize(random() % bytes.size());
         overwriteInPlace(folder / kSealedFile, bytes);
       }},
      {"emptied", [](const std::filesystem::path& folder,
                     std::mt19937_64&) { overwriteInPlace(folder / kSealedFile, ""); }},
      {"garbage",
       [](const std::filesystem::path& folder, std::mt19937_64& random) {
         const auto size = bytesOf(folder / kSealedFile).size();
         overwriteInPlace(folder / kSealedFile, randomBytes(size, random));
       }},
      {"garbage_after_header",
       [](const std::filesystem::path& folder, std::mt19937_64& random) {
         const auto size = bytesOf(folder / kSealedFile).size();
         overwriteInPlace(folder / kSealedFile,
                          kSealedMagic + randomBytes(size - kSealedMagicSize, random));
       }},
      {"bit_flipped",
       [](const std::filesystem::path& folder, std::mt19937_64& random) {
         std::string bytes = bytesOf(folder / kSealedFile);
         const size_t at = kSealedMagicSize + random() % (bytes.size() - kSealedMagicSize);
         bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
         overwriteInPlace(folder / kSealedFile, bytes);
       }},
      {"wrong_key",
       [](const std::filesystem::path& folder, std::mt19937_64& random) {
         overwriteInPlace(folder / kKeyFile,
                          randomBytes(bytesOf(folder / kKeyFile).size(), random));
       }},
      {"key_missing", [](const std::filesystem::path& folder,
                         std::mt19937_64&) { std::filesystem::remove(folder / kKeyFile); }},
      {"key_cut_short",
       [](const std::filesystem::path& folder, std::mt19937_64&) {
         std::string key = bytesOf(folder / kKeyFile);
         overwriteInPlace(folder / kKeyFile, key.substr(0, key.size() / 2));
       }},
  };
  return damages;
}

}  // namespace reliability
