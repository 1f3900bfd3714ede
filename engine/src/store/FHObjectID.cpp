/*
 * Identifies a record by entity, integer key, temporary flag and store identifier, with equality,
 * hash and URI text built from them. All three reduce the entity to its root, so an id reached
 * through a subentity matches one reached through its parent. The entity is a plain pointer that
 * must outlive the id.
 */
#include "fhapi/FHObjectID.h"

#include <charconv>
#include <string_view>

#include "fhapi/FHEntityDescription.h"

namespace {
const std::string kEmpty;
}

FHObjectID::FHObjectID(const FHEntityDescription* entity, std::int64_t key, bool temporary,
                       std::shared_ptr<const std::string> storeIdentifier)
    : entity_(entity), key_(key), temporary_(temporary), store_(std::move(storeIdentifier)) {}

const std::string& FHObjectID::entityName() const {
  return entity_ ? entity_->name() : kEmpty;
}

const std::string& FHObjectID::storeIdentifier() const {
  return store_ ? *store_ : kEmpty;
}

// URIs name the table (the root entity), so a task reached as a Resource and as a Task has
// one URI.
FHURI FHObjectID::URIRepresentation() const {
  if (!entity_) return FHURI{};
  // Built in one allocation: saves and their notices make one for every record written.
  constexpr std::string_view kScheme = "fhstore://";
  const std::string& store = temporary_ ? kEmpty : storeIdentifier();
  const std::string& root = entity_->rootEntity()->name();
  // The longest 64-bit value takes 20 characters with its sign, so to_chars cannot run out of
  // room.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, key_).ptr;
  std::string text;
  text.reserve(kScheme.size() + store.size() + root.size() + 3 + (end - digits));
  text += kScheme;
  text += store;
  text += '/';
  text += root;
  text += temporary_ ? "/t" : "/p";
  text.append(digits, end);
  return FHURI{std::move(text)};
}

bool FHObjectID::operator==(const FHObjectID& other) const {
  if (key_ != other.key_ || temporary_ != other.temporary_) return false;
  if (!entity_ || !other.entity_) return entity_ == other.entity_;
  if (entity_->rootEntity() != other.entity_->rootEntity()) return false;
  // Ids made by one coordinator share one string, so the pointer test spares a text comparison.
  if (store_ == other.store_) return true;
  return storeIdentifier() == other.storeIdentifier();
}

// Leaves the store identifier out: equal ids still hash alike, and ids differing only by store
// merely collide.
size_t FHObjectID::hash() const {
  size_t h = std::hash<std::int64_t>()(key_);
  h ^= std::hash<const void*>()(entity_ ? entity_->rootEntity() : nullptr) + 0x9e3779b9 + (h << 6) +
       (h >> 2);
  return temporary_ ? ~h : h;
}
