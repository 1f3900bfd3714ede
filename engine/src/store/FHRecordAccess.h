// The store's access to the inside of a record: its slots, committed values, edit marks and
// state. Only the store's own files use it.
#pragma once

#include "fhapi/FHStoredObject.h"

class FHRecordAccess {
 public:
  using Flag = FHStoredObject::StateFlag;
  static constexpr std::uint8_t kInserted = FHStoredObject::kInserted;
  static constexpr std::uint8_t kDeleted = FHStoredObject::kDeleted;
  static constexpr std::uint8_t kUpdated = FHStoredObject::kUpdated;
  // Set while the record is in its context's list of edited records.
  static constexpr std::uint8_t kListed = 8;

  static std::vector<FHValue>& values(FHStoredObject& r) { return r.values_; }
  static std::vector<FHValue>& committed(FHStoredObject& r) { return r.committed_; }
  static std::vector<bool>& edited(FHStoredObject& r) { return r.edited_; }
  static std::uint8_t& state(FHStoredObject& r) { return r.state_; }
  static void setObjectID(FHStoredObject& r, FHObjectID id) { r.objectID_ = std::move(id); }

  static void attach(FHStoredObject& r, const FHEntityDescription& entity,
                     FHManagedObjectContext* context, FHObjectID id) {
    r.entity_ = &entity;
    r.context_ = context;
    r.objectID_ = std::move(id);
  }
  // The record leaves its context and reads as empty from now on.
  static void detach(FHStoredObject& r) {
    r.context_ = nullptr;
    r.values_.clear();
    r.committed_.clear();
    r.edited_.clear();
    r.state_ = 0;
  }
  // Stores a value without the change hook (bookkeeping of the store itself).
  static void assign(FHStoredObject& r, const FHPropertyDescription& p, FHValue v) {
    r.assignSlot(p, std::move(v), false);
  }
};
