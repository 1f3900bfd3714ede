// quillo as it is, with the engine's full request log switched on from the start: every
// request and answer of the run is written to the data folder's log file, so a test can make
// sure that what masks the secrets there leaves none behind.
#include <string>
#include <vector>

#include "Program.h"
#include "fhapi/FHRequestOperationLogger.h"

int main(int argc, char** argv) {
  auto& logger = FHRequestOperationLogger::sharedLogger();
  logger.setLevel(2);
  logger.startLogging();
  return quillo::runProgram(std::vector<std::string>(argv + 1, argv + argc));
}
