#include "HostSetup.h"

#include "CommandError.h"
#include "HostRunLoop.h"
#include "StringTable.h"
#include "TerminalSheet.h"
#include "fhapi/FHAPI.h"
#include "fhapi/FHAppConfig.h"
#include "fhapi/FHPaddedLog.h"
#include "fhapi/FHStringTable.h"

#ifndef QUILLO_VERSION
#define QUILLO_VERSION "0.0.0"
#endif
#ifndef QUILLO_GIT_HASH
#define QUILLO_GIT_HASH "development"
#endif

namespace quillo {

namespace {

// One constant, so the log writes the heading once for a run of reports.
constexpr const char* kEngineReportHeading = "quillo: engine report";

// The engine's failure reports go to standard error and the log file (the padded log does
// both); the engine itself never writes them anywhere.
void installExceptionLogger() {
  FHAPI::shared().setExceptionLogger([](const FHException& exception) {
    FHPaddedLog(kEngineReportHeading, exception.name + "\n(in " + exception.reason + ")");
  });
}

}  // namespace

void setUpHost(const GlobalOptions& global) {
  FHAppConfig::setProduct(kProductName, QUILLO_VERSION, QUILLO_GIT_HASH,
                          "https://quillo.invalid/download");
  installStringTable();
  installExceptionLogger();
  // The logout sheet's dismissing button drops the unsent edits: --yes chooses it, nothing else.
  installTerminalSheets(global.sheets, FHLocalizedString("button_log_out"));
  // A new user starts with the five starter lists.
  FHAPI::shared().setCreatesPrePopulatedLists(true);
}

std::filesystem::path applicationFolder() {
  auto folder = FHAppConfig::appSupportDir();
  if (!folder) throw CommandError("there is no application folder to keep the data in", kExitStore);
  return *folder;
}

void finishHost() {
  HostRunLoop::main().drain();
  FHLogQueueSync();
}

}  // namespace quillo
