// The whole run of quillo for one command line: parse, set up the host, take the data
// folder's lock, open the store, run the command, finish.
#pragma once

#include <string>
#include <vector>

namespace quillo {

// The program's exit code. Errors go to standard error as "quillo: <message>".
int runProgram(const std::vector<std::string>& arguments);

}  // namespace quillo
