// FHSyncDependencyLoader: the collections of a list another user shares with this user.
//
// An accepted share of a list reaches the device before its list does; the loader tells the
// sync manager whether a share still needs its list, the list's tasks or its shares, builds the
// reads for them, marks them loaded as their answers are applied, and removes a shared list
// whose share went away. Used on the sync-manager queue only.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fhapi/FHChange.h"
#include "fhapi/FHManagedObject.h"
#include "fhapi/FHManagedObjectContext.h"

class FHShare;

class FHSyncDependencyLoader {
 public:
  // Lists (remote ids) whose reads were built in the current run.
  const std::set<std::string>& requestedDependenciesIDs() const { return requested_; }
  void resetRequestedDependencies() { requested_.clear(); }

  // An accepted list share whose list is missing or not wholly loaded, not yet requested.
  bool needsToLoadDependenciesForObject(const FHManagedObject::Ptr& record) const;
  // The reads of the list ("/<id>"), its tasks ("/<id>/tasks") and shares ("/<id>/shares")
  // that are still missing; remembers the list as requested.
  std::vector<FHChange::Ptr> createChangesForDependenciesOfObject(
      const FHManagedObject::Ptr& record);
  // Marks the collection of a confirmed dependency read as loaded; the share that asked for
  // it, or nullptr.
  std::shared_ptr<FHShare> confirmFetchedDependencies(const FHChange& change,
                                                      FHManagedObjectContext* context);
  // A share addressed to this user by someone else, reported deleted by `change`.
  bool needsToDeleteDependenciesForObject(const FHManagedObject::Ptr& record,
                                          const FHChange& change) const;
  // Removes the shared list and the share.
  static void deleteDependenciesOfObject(const FHManagedObject::Ptr& record);

 private:
  std::set<std::string> requested_;
};
