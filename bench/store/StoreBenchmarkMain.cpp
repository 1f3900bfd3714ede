// bench_store: the object store against raw SQLite on the same files and schema, measured in
// the same run, engine and floor turn about (A B A B). It ends with its rows of the goal
// table (bench/common/GoalTable.h); the fixture stores are kept in the build tree between
// runs (StoreFixtures.h).
#include <fstream>
#include <string>
#include <vector>

#include "StoreBenchmarks.h"
#include "fhapi/FHManagedObjectContext.h"
#include "store/FHPersistentStoreCoordinator.h"

namespace store_bench {

FHManagedObjectContext::Ptr mainContext(const std::shared_ptr<FHPersistentStoreCoordinator>& c) {
  auto context = FHManagedObjectContext::fh_contextWithConcurrencyType(FHMainQueueConcurrencyType);
  context->setName("main");
  context->setPersistentStoreCoordinator(c);
  context->setKeepsSnapshotBetweenMerges(true);
  return context;
}

FHManagedObjectContext::Ptr workerContext(const std::shared_ptr<FHPersistentStoreCoordinator>& c) {
  auto context =
      FHManagedObjectContext::fh_contextWithConcurrencyType(FHPrivateQueueConcurrencyType);
  context->setName("worker");
  context->setPersistentStoreCoordinator(c);
  return context;
}

const std::string& runStamp() {
  static const std::string stamp = std::to_string(
      std::chrono::system_clock::now().time_since_epoch() / std::chrono::milliseconds(1));
  return stamp;
}

long residentKB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

}  // namespace store_bench

int main(int argc, char** argv) {
  using namespace store_bench;
  if (argc == 3 && std::string(argv[1]) == kOpenChildFlag) return measureOpenInThisProcess(argv[2]);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  registerSaveBenchmarks();
  registerSmartListBenchmarks();
  registerLookupBenchmarks();
  registerLoadBenchmarks();
  registerOpenBenchmarks();
  registerLatencyBenchmarks();
  registerOrderingBenchmarks();

  SampleReporter samples;
  benchmark::RunSpecifiedBenchmarks(&samples);

  GoalTable table("bench_store");
  addSaveGoals(table, samples);
  addSmartListGoals(table, samples);
  addLookupGoals(table, samples);
  addLoadGoals(table, samples);
  addOpenGoals(table, samples);
  addLatencyGoals(table, samples);
  addOrderingGoals(table, samples);
  table.addFailures(samples.errors());
  bool published = table.publish();
  benchmark::Shutdown();
  return published ? 0 : 1;
}
