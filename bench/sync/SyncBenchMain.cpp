// bench_sync: the engine's sync against quillo-devserver on loopback, floors measured in the
// same run, engine and floor turn about (A B A B). It ends with its rows of the goal table
// (bench/common/GoalTable.h). The seeded service file, the floor's store and the engine's home
// are kept in the build tree between runs (SeededService.h, EngineSession.h).
#include <curl/curl.h>

#include "SyncBenchmarks.h"

int main(int argc, char** argv) {
  using namespace sync_bench;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  registerFullSyncBenchmarks();
  registerPushBenchmarks();

  SampleReporter samples;
  benchmark::RunSpecifiedBenchmarks(&samples);

  GoalTable table("bench_sync");
  addFullSyncGoals(table, samples);
  addPushGoals(table, samples);
  table.addFailures(samples.errors());
  bool published = table.publish();
  benchmark::Shutdown();
  curl_global_cleanup();
  return published ? 0 : 1;
}
