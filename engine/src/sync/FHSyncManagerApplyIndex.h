// FHSyncApplyIndex: the local records a batch's answers speak of, found with a few batched
// queries before the first answer is applied.
//
// A full sync may answer with hundreds of thousands of records, and the store may hold a
// million: neither one query per answer nor loading every stored task would do. Instead the
// index collects, per entity, every remote and client identifier the answers name (and the
// tasks that task and reminder answers refer to), reads each set in chunks of a few hundred
// identifiers per query, and keeps what it found. Records made while the answers are applied
// are not looked up again: the run's loader cache, which the index fills with everything it
// found, knows them by remote identifier.
//
// Used for one apply run, on the sync-manager queue, with the run's worker context.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fhapi/FHChange.h"
#include "fhapi/FHManagedObject.h"

class FHSyncApplyIndex {
 public:
  FHSyncApplyIndex(FHManagedObjectContext* context, FHLoaderCache* cache)
      : context_(context), cache_(cache) {}

  // Reads the records the answers name. Answers that name no record (reads that failed) are
  // passed over.
  void prefetch(const std::vector<FHChange::Ptr>& answers);

  // The local record an answer is about, or nullptr.
  // Tasks: the task with the answer's client identifier, else the one with its remote
  // identifier. Other records: by either identifier, as a single lookup by identifiers finds
  // them; a record found by its client identifier that has no remote identifier yet takes
  // the answer's. An answer without any identifier names the entity's one record without a
  // remote identifier (the settings record).
  FHManagedObject::Ptr recordForAnswer(const FHChange& answer);

  // Whether an answer of the run names the task with this remote identifier as a related
  // record (a subtask's parent, a reminder's task): only such tasks need to stay in the loader
  // cache.
  bool isReferencedTask(std::string_view remoteID) const {
    return referencedTaskIDs_.count(remoteID) != 0;
  }

  // Whether an answer names a local record at all: a read that failed names none.
  static bool answerNamesRecord(const FHChange& answer);

 private:
  using RecordsByID = std::unordered_map<std::string, FHManagedObject::Ptr>;
  struct EntityRecords {
    RecordsByID byRemoteID;
    RecordsByID byClientID;
  };

  // A found record that is still part of the run's context (not deleted meanwhile).
  FHManagedObject::Ptr live(const RecordsByID& records, const std::string& id) const;
  // A record of the entity that this run made or loaded, known to the loader cache.
  FHManagedObject::Ptr cached(const FHEntityDescription& entity, const std::string& remoteID) const;
  FHManagedObject::Ptr byRemoteID(const FHEntityDescription& entity, const EntityRecords* records,
                                  const std::string& remoteID) const;
  FHManagedObject::Ptr taskForAnswer(const FHChange& answer, const EntityRecords* records) const;
  FHManagedObject::Ptr recordByIdentifiers(const FHChange& answer,
                                           const EntityRecords* records) const;

  FHManagedObjectContext* context_;
  FHLoaderCache* cache_;
  std::unordered_map<std::string, EntityRecords> entities_;  // by entity name
  // Views into the answers, which outlive the run.
  std::unordered_set<std::string_view> referencedTaskIDs_;
};
