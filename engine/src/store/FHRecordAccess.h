// The store's access to the inside of a record: its slots, committed values, edit marks and
// state. Only the store's own files use it.
#pragma once

#include <algorithm>

#include "fhapi/FHStoredObject.h"

class FHRecordAccess {
 public:
  using Flag = FHStoredObject::StateFlag;
  static constexpr std::uint8_t kInserted = FHStoredObject::kInserted;
  static constexpr std::uint8_t kDeleted = FHStoredObject::kDeleted;
  static constexpr std::uint8_t kUpdated = FHStoredObject::kUpdated;
  // Set while the record is in its context's list of edited records.
  static constexpr std::uint8_t kListed = 8;
  // Set while the record's keys are in its context's index of unsaved records by key.
  static constexpr std::uint8_t kKeysIndexed = 16;

  static std::vector<FHValue>& values(FHStoredObject& r) { return r.values_; }
  // The stored value of a slot: its original when edited, else its current value.
  static const FHValue& committedValue(const FHStoredObject& r, size_t slot) {
    if (slot < r.edited_.size() && r.edited_[slot])
      for (auto& [s, v] : r.originals_)
        if (s == slot) return v;
    return r.values_[slot];
  }
  // After a save: what the record holds is what the store holds.
  static void markSaved(FHStoredObject& r) {
    r.originals_.clear();
    r.edited_.assign(r.values_.size(), false);
  }
  // A rollback: every edited slot takes its stored value back.
  static void revert(FHStoredObject& r) {
    for (auto& [slot, v] : r.originals_) r.values_[slot] = std::move(v);
    markSaved(r);
  }
  // A merged save brings the stored value of a slot: an unedited slot shows it, an edited one
  // keeps its own value (and counts as edited while the two differ).
  static void takeStoredValue(FHStoredObject& r, size_t slot, const FHValue& value) {
    if (slot >= r.edited_.size() || !r.edited_[slot]) {
      r.values_[slot] = value;
      return;
    }
    if (r.values_[slot] == value) {
      forgetOriginal(r, slot);
      return;
    }
    for (auto& [s, v] : r.originals_)
      if (s == slot) v = value;
  }
  // The slot reads as empty, in memory and as stored.
  static void clearStoredValue(FHStoredObject& r, size_t slot) {
    r.values_[slot] = FHValue();
    if (slot < r.edited_.size() && r.edited_[slot]) forgetOriginal(r, slot);
  }
  static void forgetOriginal(FHStoredObject& r, size_t slot) {
    r.edited_[slot] = false;
    auto& o = r.originals_;
    o.erase(std::remove_if(o.begin(), o.end(), [slot](auto& e) { return e.first == slot; }),
            o.end());
  }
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
    r.originals_.clear();
    r.edited_.clear();
    r.state_ = 0;
  }
  // Stores a value without the change hook (bookkeeping of the store itself).
  static void assign(FHStoredObject& r, const FHPropertyDescription& p, FHValue v) {
    r.assignSlot(p, std::move(v), false);
  }
};
