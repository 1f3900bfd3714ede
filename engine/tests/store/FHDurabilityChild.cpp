// The child of the durability test: makes random saves into a store until it is killed.
//
//   store_durability_child <store file> <seed>
//
// Each save inserts, edits and deletes tasks and, in the same save, sets the ledger list to
// the save's number and the count and sum it leaves behind; after a save returned the child
// writes "<number>\n" to standard output.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "fhapi/FHManagedObjectContext.h"
#include "fhapi/FHPredicate.h"
#include "fhapi/FHTask.h"
#include "fhapi/FHTaskList.h"
#include "model/FHEngineModel.h"
#include "store/FHPersistentStoreCoordinator.h"

// Picks up the ledger and tasks that earlier runs left, then saves in a loop. Exit codes tell
// failures apart: 2 for wrong arguments, 3 when the store does not open, 4 when a save fails.
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto coordinator = std::make_shared<FHPersistentStoreCoordinator>(FHEngineModel());
  if (auto error = coordinator->addPersistentStore(kFHSQLiteStoreType, argv[1])) {
    std::fprintf(stderr, "open: %s\n", error->description().c_str());
    return 3;
  }
  auto context =
      FHManagedObjectContext::fh_contextWithConcurrencyType(FHConfinementConcurrencyType);
  context->setPersistentStoreCoordinator(coordinator);
  std::mt19937 random(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));

  FHFetchRequest ledgerRequest;
  ledgerRequest.entityName = "TaskList";
  ledgerRequest.predicate = FHPredicate::predicateWithFormat("title == 'ledger'");
  auto found = context->executeFetchRequest(ledgerRequest).objects;
  // Only a store without a saved ledger gets a new one; a second ledger would split the numbering.
  auto ledger = found.empty() ? FHTaskList::insertInManagedObjectContext(context.get())
                              : std::dynamic_pointer_cast<FHTaskList>(found[0]);
  ledger->setTitle("ledger");
  FHFetchRequest all;
  all.entityName = "Task";
  auto tasks = context->executeFetchRequest(all).objects;
  // Numbering goes on from the last save that reached the file: after a kill that left 41, the
  // next save is 42.
  long number = static_cast<long>(ledger->orderIndexDoubleValue());
  double sum = 0;
  // The running sum is rebuilt from the stored tasks once, then adjusted with each change below.
  for (auto& t : tasks) sum += t->valueForKey("orderIndexDouble").doubleValue();

  for (int guard = 0; guard < 1000000; ++guard) {
    ++number;
    int inserts = 1 + static_cast<int>(random() % 2);
    for (int i = 0; i < inserts; ++i) {
      auto t = FHTask::insertInManagedObjectContext(context.get());
      t->setTitle(std::to_string(number) + ":" + std::to_string(i));
      t->setOrderIndexDoubleValue(static_cast<double>(number));
      t->setTaskList(ledger);
      sum += static_cast<double>(number);
      tasks.push_back(t);
    }
    int edits = static_cast<int>(random() % 3);
    for (int i = 0; i < edits && !tasks.empty(); ++i) {
      auto& t = tasks[random() % tasks.size()];
      // Adds the difference before the old value is overwritten: in save 7 a task holding 3 adds
      // 4. Picking the same task again adds 0.
      sum += static_cast<double>(number) - t->valueForKey("orderIndexDouble").doubleValue();
      t->setValueForKey(FHValue(static_cast<double>(number)), "orderIndexDouble");
      t->setValueForKey(FHValue("edited in " + std::to_string(number)), "note");
    }
    int deletes = static_cast<int>(random() % 3);
    // Stops at one task, so deleting never empties the list.
    for (int i = 0; i < deletes && tasks.size() > 1; ++i) {
      size_t index = random() % tasks.size();
      // The value is read while the record is still in the context, before it is deleted.
      sum -= tasks[index]->valueForKey("orderIndexDouble").doubleValue();
      context->deleteObject(tasks[index]);
      tasks.erase(tasks.begin() + static_cast<long>(index));
    }
    ledger->setOrderIndexDoubleValue(static_cast<double>(number));
    // Tasks of 3, 4 and 5 give count=3;sum=12. The values are whole numbers, so the cast drops no
    // fraction.
    ledger->setCreatedBy("count=" + std::to_string(tasks.size()) +
                         ";sum=" + std::to_string(static_cast<long long>(sum)));
    if (auto error = context->save()) {
      std::fprintf(stderr, "save: %s\n", error->description().c_str());
      return 4;
    }
    std::printf("%ld\n", number);
    // Output to a pipe is buffered in full; without the flush a kill would lose reports of saves
    // that had already returned.
    std::fflush(stdout);
  }
  return 0;
}
