// Looks for session tokens where they must never be: every run of 12 of a token's bytes, so a
// token cut by a line wrap, split over two pages of the store or kept in part still shows.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace reliability {

constexpr size_t kTokenRun = 12;

inline std::vector<std::string> tokenRuns(const std::string& token) {
  if (token.size() <= kTokenRun) return {token};
  std::vector<std::string> runs;
  for (size_t i = 0; i + kTokenRun <= token.size(); ++i) runs.push_back(token.substr(i, kTokenRun));
  return runs;
}

inline std::string bytesOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every regular file below `folder`.
inline std::vector<std::filesystem::path> everyFileBelow(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) files.push_back(it->path());
  }
  return files;
}

// One place where a token showed.
struct TokenSighting {
  std::string where;
  std::string run;
};

// Where any run of any of `tokens` shows in `text`; one sighting per token at most.
inline void findTokenRuns(const std::string& text, const std::string& where,
                          const std::set<std::string>& tokens,
                          std::vector<TokenSighting>& sightings) {
  for (const auto& token : tokens) {
    for (const auto& run : tokenRuns(token)) {
      if (text.find(run) == std::string::npos) continue;
      sightings.push_back({where, run});
      break;
    }
  }
}

}  // namespace reliability
