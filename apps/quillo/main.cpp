// quillo: the terminal host application of the engine. See README.md and quillo --help.
#include <string>
#include <vector>

#include "Program.h"

int main(int argc, char** argv) {
  return quillo::runProgram(std::vector<std::string>(argv + 1, argv + argc));
}
