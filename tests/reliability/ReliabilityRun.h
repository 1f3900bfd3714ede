// What every reliability program reads of its run and how it reports: the scale (short for CI,
// long for the full figures), the seed to replay, and the "reliability: " figure lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace reliability {

inline bool longScale() {
  const char* scale = std::getenv("QUILLO_RELIABILITY_SCALE");
  return scale && std::string(scale) == "long";
}

// QUILLO_RELIABILITY_SEED, when it is set to a number.
inline std::optional<std::uint64_t> seedToReplay() {
  const char* text = std::getenv("QUILLO_RELIABILITY_SEED");
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  const unsigned long long seed = std::strtoull(text, &end, 10);
  if (*end) return std::nullopt;
  return seed;
}

// One line of figures: "reliability: part=chaos batches=50 ...".
inline void printFigures(const std::vector<std::pair<std::string, std::string>>& figures) {
  std::string line = "reliability:";
  for (const auto& [name, value] : figures) line += " " + name + "=" + value;
  std::cout << line << std::endl;
}

}  // namespace reliability
