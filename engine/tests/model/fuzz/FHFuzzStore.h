// The real store a fuzz target works on: the engine's own store (FHCoreDataContext) in a
// private temporary home with a logged-in me-user, a sync manager made and called on the
// sync-manager queue as the facade does, and the checks that the store is still sound: every
// entity counted afresh, every stored record read back, and SQLite's own integrity check.
//
// Every address the engine could reach while loading (a user's picture, the service itself)
// points at a closed loopback port, so no input can send anything off the machine.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "fhapi/FHManagedObjectContext.h"
#include "sync/FHSyncManager.h"

class FHFuzzStore {
 public:
  // Where pictures are fetched from: nothing listens there, so every fetch fails at once.
  static constexpr const char* kUnreachableURL = "http://127.0.0.1:9";
  // The entities the loaders fill, in the order an answer names them.
  static const std::vector<std::string>& loadedEntities();

  // Made once per process (the engine's store is process-wide); the first call makes it.
  static FHFuzzStore& shared();

  FHManagedObjectContext* mainContext();
  const FHEntityDescription* entityNamed(const std::string& name);
  // Runs `work` with the sync manager, on its queue; then lets the main context take the
  // worker's save over, as the application's run loop would.
  void withSyncManager(const std::function<void(FHSyncManager&)>& work);
  void drainMainQueue();

  // The number of records of every loaded entity, read in a fresh worker context.
  std::map<std::string, size_t> storedCounts();
  // Reads every property of every stored record in a fresh worker context; aborts when the
  // store cannot be read.
  void readEverythingBack();
  // SQLite's integrity check on the store file through a connection of its own; aborts unless
  // it answers "ok".
  void checkIntegrity();
  // Wipes the store and starts again with the me-user alone, so a long run stays quick.
  void startAfresh();
  // The end of a run: the integrity check, then the temporary home goes.
  void finish();

  // Points every picture address of the answer (members "avatar", at any depth) at the
  // unreachable port; the rest of the address stays, encoded, in its path.
  static void confineAddresses(boost::json::value& answer);

 private:
  FHFuzzStore();
  void makeMeUser();

  std::filesystem::path home_;
  std::unique_ptr<FHSyncManager> manager_;
};
