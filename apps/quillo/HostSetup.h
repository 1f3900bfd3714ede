// What the engine requires of the program that links it, done once at launch: the product
// values, the string table, the exception logger, the sheets and the engine's session
// settings. The main thread is the process's first thread, which drives the engine's run loop
// (HostRunLoop).
#pragma once

#include <filesystem>

#include "CommandLine.h"

namespace quillo {

inline constexpr const char* kProductName = "Quillo";

void setUpHost(const GlobalOptions& global);

// The engine's application folder (made when missing); CommandError when there is none.
std::filesystem::path applicationFolder();

// Runs what is still waiting for the main thread and writes the log out before the program
// ends.
void finishHost();

}  // namespace quillo
