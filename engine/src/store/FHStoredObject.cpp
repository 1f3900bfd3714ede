// The record mechanics of FHStoredObject: slots, key-value access, relationships resolved
// through the context, edit marks and the hooks.
#include <algorithm>
#include <functional>

#include "fhapi/FHManagedObjectContext.h"
#include "fhapi/FHPredicate.h"
#include "fhapi/FHStoredObject.h"
#include "platform/FHReport.h"
#include "store/FHContextState.h"
#include "store/FHRecordAccess.h"

FHStoredObject::FHStoredObject() = default;
FHStoredObject::~FHStoredObject() = default;

// The state bits count only while the record has a context: a detached record answers false here
// and in the next two methods.
bool FHStoredObject::isInserted() const {
  return context_ && (state_ & kInserted);
}
bool FHStoredObject::isUpdated() const {
  return context_ && (state_ & kUpdated);
}
bool FHStoredObject::isDeleted() const {
  return context_ && (state_ & kDeleted);
}

// Gives nullptr without a report when the context has no model; only a missing context is
// reported.
const FHEntityDescription* FHEntityForName(FHManagedObjectContext* moc, const char* entityName) {
  if (!moc) {
    FHReportAssertion("moc_", "Invalid parameter not satisfying: moc_", __PRETTY_FUNCTION__);
    return nullptr;
  }
  auto model = moc->state().model();
  return model ? model->entityNamed(entityName) : nullptr;
}

// `caller` decides whether an unknown key is reported: reading methods pass nullptr and stay
// quiet, writing ones pass their name. Relationships without a slot are returned too, so check
// isStored() before using p->slot.
const FHPropertyDescription* FHStoredObject::storedProperty(const std::string& key,
                                                            const char* caller) const {
  if (!entity_) return nullptr;
  auto p = entity_->propertyNamed(key);
  if (!p && caller)
    FHReportAssertion(nullptr, "Unknown key " + key + " of " + entity_->name(), caller);
  return p;
}

namespace {

// Whether FHNormalizeAttributeValue would change the value: most stores (texts, dates) need no
// copy made for it.
bool needsNormalizing(const FHValue& value, FHAttributeType type) {
  // Each case lists the number kinds other than the attribute's own: the integer 3 for a Double
  // needs work, the double 3.0 does not. A text given to a Double is left as it is, for
  // validateForSave to check.
  switch (type) {
    case FHAttributeType::Double:
      return value.isInteger() || value.isBool();
    case FHAttributeType::Integer16:
      return value.isBool() || value.isDouble();
    case FHAttributeType::Boolean:
      return value.isInteger() || value.isDouble();
    default:
      return false;
  }
}

}  // namespace

// The setters for stored values end here. The order is fixed: leave the lookup index under the old
// value, keep the original, store, update the edit mark, enter the index under the new value,
// notify. Deleted and detached records, and properties without a slot, are left unchanged without
// a report.
void FHStoredObject::assignSlot(const FHPropertyDescription& p, FHValue value, bool notify) {
  if (!context_ || values_.empty() || (state_ & kDeleted) || p.slot < 0) return;
  auto slot = static_cast<size_t>(p.slot);
  if (p.isAttribute() && needsNormalizing(value, p.attributeType))
    value = FHNormalizeAttributeValue(value, p.attributeType);
  auto& state = context_->state();
  // An identifier of an unsaved record moves in the context's lookup index with it.
  bool keyed = FHContextState::isLookupKey(p) && FHContextState::isIndexedByKey(*this);
  // Must run while the slot still holds the old value, which is what the index entry is found by.
  if (keyed) state.unindexKey(*this, p, values_[slot]);
  if (p.isRelationship()) ++state.relationshipGeneration;
  if (!(state_ & kInserted)) {
    // Compared with the committed value, not the current one. With 1 committed, storing 2 keeps 1
    // as the original; storing 3 then leaves that original alone; storing 1 again drops it, and
    // the slot no longer counts as edited.
    bool changed = !(value == FHRecordAccess::committedValue(*this, slot));
    if (!edited_[slot] && changed) {
      // Moving the old value out is fine because the slot is overwritten below. Slot numbers must
      // fit in 16 bits here.
      originals_.emplace_back(static_cast<std::uint16_t>(slot), std::move(values_[slot]));
      edited_[slot] = true;
    } else if (edited_[slot] && !changed) {
      FHRecordAccess::forgetOriginal(*this, slot);
    }
    values_[slot] = std::move(value);
    bool any = !originals_.empty();
    // The context hears only of the step between no edits and some. With two slots edited,
    // restoring one leaves the record updated and makes no call.
    if (any != ((state_ & kUpdated) != 0)) state.noteEdited(*this, any);
  } else {
    values_[slot] = std::move(value);
  }
  // Asked again rather than taken from `keyed` alone, as the record's state may have changed
  // since.
  if (keyed && FHContextState::isIndexedByKey(*this)) state.indexKey(*this, p, values_[slot]);
  if (notify) didChangeValueForKey(p.name);
}

// An unknown key gives null without a report. A stored relationship gives the URI in its slot
// without looking up the record; one that is not stored is resolved by the context.
FHValue FHStoredObject::valueForKey(const std::string& key) const {
  // A detached record has no values left; an unattached one keeps its own but has no context
  // to resolve relationships in.
  if (values_.empty()) return FHValue();
  auto p = storedProperty(key, nullptr);
  if (!p) return FHValue();
  if (p->isStored()) return values_[static_cast<size_t>(p->slot)];
  if (!context_) return FHValue();
  auto& state = context_->state();
  auto related = state.relatedObjects(*this, *p);
  // A to-one without a slot is kept by the partner, so the partner is searched for and its URI
  // returned, or null when nobody points here.
  if (!p->isToMany())
    return related.empty() ? FHValue() : FHValue(related.front()->objectID().URIRepresentation());
  FHValue::Array uris;
  uris.reserve(related.size());
  for (auto& r : related) uris.emplace_back(r->objectID().URIRepresentation());
  return FHValue(std::move(uris));
}

// Values go straight into the slots, without normalizing, edit marks or hooks. The record has no
// context, so the setters below do nothing on it, while stored values can still be read.
FHStoredObject::Ptr FHStoredObject::makeUnattachedObject(const FHEntityDescription& entity,
                                                         const FHValue::Dictionary& attributes) {
  auto record = entity.makeRecord();
  record->entity_ = &entity;
  record->values_.resize(entity.slotCount());
  for (auto& [key, value] : attributes) {
    auto p = entity.propertyNamed(key);
    if (p && p->isAttribute() && p->isStored())
      record->values_[static_cast<size_t>(p->slot)] = value;
    else
      FH_ALOG("An unattached record holds attributes only: " + key);
  }
  return record;
}

FHValue FHStoredObject::primitiveValueForKey(const std::string& key) const {
  return valueForKey(key);
}

// A record not saved yet has no committed values and gives null. For a relationship without a slot
// no original is kept, so the current value is returned.
FHValue FHStoredObject::committedValueForKey(const std::string& key) const {
  if (!context_ || values_.empty()) return FHValue();
  auto p = storedProperty(key, nullptr);
  if (!p || !p->isStored()) return valueForKey(key);
  if (state_ & kInserted) return FHValue();
  return FHRecordAccess::committedValue(*this, static_cast<size_t>(p->slot));
}

FHValue::Dictionary FHStoredObject::changedValues() const {
  FHValue::Dictionary out;
  if (!context_ || values_.empty()) return out;
  for (auto p : entity_->slots()) {
    auto slot = static_cast<size_t>(p->slot);
    // A new record lists what it has, leaving out nulls. A saved one lists its edited slots, so a
    // value that was cleared appears as null.
    if ((state_ & kInserted) ? !values_[slot].isNull() : edited_[slot])
      out[p->name] = values_[slot];
  }
  return out;
}

// Takes the value by copy so that an attribute can be moved into its slot; relationships need the
// checks of setValueForKey.
void FHStoredObject::takeValueForKey(FHValue value, const std::string& key) {
  if (!context_ || values_.empty()) return;
  auto p = storedProperty(key, __PRETTY_FUNCTION__);
  if (!p) return;
  if (p->isAttribute()) {
    assignSlot(*p, std::move(value), true);
    return;
  }
  setValueForKey(value, key);
}

// Attributes go to assignSlot, a to-one to setRelatedObjectForKey, and a to-many is replaced as a
// whole. A wrong kind of value for a relationship is reported and changes nothing.
void FHStoredObject::setValueForKey(const FHValue& value, const std::string& key) {
  if (!context_ || values_.empty()) return;
  auto p = storedProperty(key, __PRETTY_FUNCTION__);
  if (!p) return;
  auto& state = context_->state();
  if (p->isAttribute()) {
    assignSlot(*p, value, true);
    return;
  }
  if (p->isToMany()) {
    if (!value.isArray() && !value.isNull()) {
      FH_ALOG("A to-many relationship takes an array of record URIs: " + key);
      return;
    }
    // Items that are not URIs, or whose record is not found, are passed over. A null leaves the
    // list empty and so clears the relationship.
    std::vector<Ptr> wanted;
    if (auto items = value.get<FHValue::Array>())
      for (auto& item : *items)
        if (auto uri = item.get<FHURI>())
          if (auto r = state.objectForURI(*uri)) wanted.push_back(r);
    // With A and B related and B and C wanted, A is removed, then B and C are added; adding B
    // again stores the key it already has. The loop runs over a returned vector, so removing does
    // not disturb it.
    for (auto& current : relatedObjectsForKey(key))
      if (std::find(wanted.begin(), wanted.end(), current) == wanted.end())
        removeRelatedObject(current, key);
    for (auto& r : wanted) addRelatedObject(r, key);
    return;
  }
  Ptr target;
  if (auto uri = value.get<FHURI>()) {
    target = state.objectForURI(*uri);
    // An unknown record leaves the relationship as it was; going on with a null target would clear
    // it.
    if (!target) {
      FH_ALOG("No record for " + uri->text + " in the context of " + entity_->name());
      return;
    }
  } else if (!value.isNull()) {
    FH_ALOG("A to-one relationship takes a record URI: " + key);
    return;
  }
  setRelatedObjectForKey(target, key);
}

// Lets `edit` change the value where it lies, without a copy for new records. It skips normalizing
// and didChangeValueForKey. False means that `edit` was not called.
bool FHStoredObject::editPrimitiveValueForKey(const std::string& key,
                                              const std::function<void(FHValue&)>& edit) {
  if (!context_ || values_.empty() || (state_ & kDeleted)) return false;
  auto p = storedProperty(key, __PRETTY_FUNCTION__);
  if (!p || !p->isAttribute() || !p->isStored()) return false;
  auto slot = static_cast<size_t>(p->slot);
  auto& state = context_->state();
  bool keyed = FHContextState::isLookupKey(*p) && FHContextState::isIndexedByKey(*this);
  if (keyed) state.unindexKey(*this, *p, values_[slot]);
  bool saved = !(state_ & kInserted);
  if (saved && !edited_[slot]) {
    // Copied, not moved, because `edit` still needs the value in the slot. It must happen before
    // the edit, when nobody can tell yet whether the value will change.
    originals_.emplace_back(static_cast<std::uint16_t>(slot), values_[slot]);
    edited_[slot] = true;
  }
  edit(values_[slot]);
  if (saved) {
    // An edit that ends at the committed value takes the original back out, so the record does not
    // count as updated for it.
    if (values_[slot] == FHRecordAccess::committedValue(*this, slot))
      FHRecordAccess::forgetOriginal(*this, slot);
    bool any = !originals_.empty();
    if (any != ((state_ & kUpdated) != 0)) state.noteEdited(*this, any);
  }
  if (keyed && FHContextState::isIndexedByKey(*this)) state.indexKey(*this, *p, values_[slot]);
  return true;
}

// Stores without calling didChangeValueForKey. For a to-one it checks only that the value is a URI
// or null: it does not look up the record or release the partner's earlier holder, as
// setRelatedObjectForKey does.
void FHStoredObject::setPrimitiveValueForKey(const FHValue& value, const std::string& key) {
  if (!context_ || values_.empty()) return;
  auto p = storedProperty(key, __PRETTY_FUNCTION__);
  if (!p) return;
  if (!p->isStored()) {
    FH_ALOG("No primitive value for the relationship " + key);
    return;
  }
  if (p->isRelationship() && !value.isNull() && !value.isURI()) {
    FH_ALOG("A to-one relationship takes a record URI: " + key);
    return;
  }
  assignSlot(*p, value, false);
}

namespace {

// Lets a predicate read a record by key path. It holds a reference only, so it must not outlive
// the record; matchesPredicate makes one for the length of the call.
class RecordSubject : public FHPredicateSubject {
 public:
  explicit RecordSubject(const FHStoredObject& record) : record_(record) {}
  FHValue valueForKeyPath(const std::string& keyPath) const override {
    return record_.valueForKeyPath(keyPath);
  }

 private:
  const FHStoredObject& record_;
};

}  // namespace

bool FHStoredObject::matchesPredicate(const FHPredicate& predicate) const {
  return predicate.evaluateWithObject(RecordSubject(*this));
}

// Resolves the part before the first dot and hands the rest to the related record: for a.b.c the
// record under a is asked for b.c. A to-many on the way gives an array, not a URI, and so ends in
// null.
FHValue FHStoredObject::valueForKeyPath(const std::string& keyPath) const {
  auto dot = keyPath.find('.');
  if (dot == std::string::npos) return valueForKey(keyPath);
  auto head = valueForKey(keyPath.substr(0, dot));
  auto uri = head.get<FHURI>();
  if (!uri || !context_) return FHValue();
  auto related = context_->state().objectForURI(*uri);
  return related ? related->valueForKeyPath(keyPath.substr(dot + 1)) : FHValue();
}

// Reads through valueForKey, so it works whichever side of the pair keeps the key. To-many
// relationships and attributes give nullptr.
FHStoredObject::Ptr FHStoredObject::relatedObjectForKey(const std::string& key) const {
  if (!context_) return nullptr;
  auto p = storedProperty(key, nullptr);
  if (!p || p->isAttribute() || p->isToMany()) return nullptr;
  auto v = valueForKey(key);
  auto uri = v.get<FHURI>();
  return uri ? context_->state().objectForURI(*uri) : nullptr;
}

std::vector<FHStoredObject::Ptr> FHStoredObject::relatedObjectsForKey(
    const std::string& key) const {
  if (!context_ || values_.empty()) return {};
  auto p = storedProperty(key, nullptr);
  if (!p || !p->isToMany()) return {};
  return context_->state().relatedObjects(*this, *p);
}

// Writes the key on the side that stores it. A null object clears the relationship. An object of
// another context or of the wrong entity is reported and changes nothing; a deleted one is ignored
// without a report.
void FHStoredObject::setRelatedObjectForKey(const Ptr& object, const std::string& key) {
  if (!context_ || values_.empty() || (state_ & kDeleted)) return;
  auto p = storedProperty(key, __PRETTY_FUNCTION__);
  if (!p || p->isAttribute()) return;
  if (p->isToMany()) {
    FH_ALOG("Use addRelatedObject for the to-many relationship " + key);
    return;
  }
  if (object) {
    if (object->context_ != context_) {
      FH_ALOG("A relationship must not cross contexts: " + entity_->name() + "." + key);
      return;
    }
    if (!object->entity_ || !object->entity_->isKindOfEntity(*p->destination)) {
      FH_ALOG("Wrong entity for " + entity_->name() + "." + key);
      return;
    }
    if (object->state_ & kDeleted) return;
  }
  auto& state = context_->state();
  // The record must be owned by a shared pointer, or shared_from_this throws.
  auto self = shared_from_this();
  FHURI selfURI = objectID_.URIRepresentation();
  if (p->isStored()) {
    FHValue value = object ? FHValue(object->objectID().URIRepresentation()) : FHValue();
    if (object && !p->inverse->isToMany()) {
      // One-to-one: the new partner leaves whoever held it before.
      for (auto& other : state.objectsReferencing(*p->declaringEntity, *p, *value.get<FHURI>()))
        if (other != self) other->setValueForKey(FHValue(), key);
    }
    assignSlot(*p, std::move(value), true);
    return;
  }
  // The key lives on the other side (the to-one of a one-to-one pair that does not keep it).
  for (auto& current : state.objectsReferencing(*p->destination, *p->inverse, selfURI))
    if (current != object) current->setValueForKey(FHValue(), p->inverse->name);
  // Ends up in this method again, on the partner and with the inverse key, where the stored branch
  // assigns the slot.
  if (object) object->setValueForKey(FHValue(selfURI), p->inverse->name);
  // No slot of this record was assigned, so the hook has to be called here.
  didChangeValueForKey(key);
}

// Nothing is stored in this record: the object's to-one key is pointed at it. As that key holds
// one record, adding an object that belongs to P moves it away from P.
void FHStoredObject::addRelatedObject(const Ptr& object, const std::string& key) {
  if (!object || !context_) return;
  auto p = storedProperty(key, __PRETTY_FUNCTION__);
  if (!p || !p->isToMany()) {
    FH_ALOG("Not a to-many relationship: " + key);
    return;
  }
  if (object->context_ != context_) {
    FH_ALOG("A relationship must not cross contexts: " + entity_->name() + "." + key);
    return;
  }
  object->setRelatedObjectForKey(shared_from_this(), p->inverse->name);
  didChangeValueForKey(key);
}

void FHStoredObject::removeRelatedObject(const Ptr& object, const std::string& key) {
  if (!object || !context_) return;
  auto p = storedProperty(key, __PRETTY_FUNCTION__);
  if (!p || !p->isToMany()) {
    FH_ALOG("Not a to-many relationship: " + key);
    return;
  }
  auto current = object->valueForKey(p->inverse->name);
  // The key is cleared only if it still points here, so an object that has since moved to another
  // record keeps its new owner and no hook runs.
  if (current == FHValue(objectID_.URIRepresentation())) {
    object->setValueForKey(FHValue(), p->inverse->name);
    didChangeValueForKey(key);
  }
}

// The hooks do nothing by default. didChangeValueForKey runs after the new value is in place.
void FHStoredObject::didChangeValueForKey(const std::string&) {}
void FHStoredObject::willSave() {}
void FHStoredObject::didSave() {}
void FHStoredObject::awakeFromInsert() {}

// Appends one error for each slot that does not fit and leaves earlier entries in `errors`, so a
// single pass can report several.
void FHStoredObject::validateForSave(std::vector<FHStoreError>& errors) const {
  if (!context_ || values_.empty()) return;
  for (auto p : entity_->slots()) {
    auto slot = static_cast<size_t>(p->slot);
    // Slots of a saved record that were not edited are skipped; a new record is checked in full.
    if (!(state_ & kInserted) && !edited_[slot]) continue;
    const FHValue& v = values_[slot];
    bool fits =
        p->isAttribute() ? FHValueFitsAttribute(v, p->attributeType) : (v.isNull() || v.isURI());
    if (fits) continue;
    FHStoreError error;
    error.code = kFHValidationTypeMismatchError;
    error.validationKey = p->name;
    error.validationObjectDescription = description();
    error.localizedDescription =
        "The value " + v.description() + " does not fit " + entity_->name() + "." + p->name;
    errors.push_back(std::move(error));
  }
}

// Gives a text like <E: uri> { a = 1; b = 2 }, with null slots left out. It reads the slots only,
// so describing a record never resolves relationships through the context.
std::string FHStoredObject::description() const {
  if (!entity_) return "<FHStoredObject>";
  std::string out = "<" + entity_->name() + ": " + objectID_.URIRepresentation().text + ">";
  if (!context_ || values_.empty()) return out + " (no context)";
  out += " {";
  bool first = true;
  for (auto p : entity_->slots()) {
    const FHValue& v = values_[static_cast<size_t>(p->slot)];
    if (v.isNull()) continue;
    out += (first ? " " : "; ") + p->name + " = " + v.description();
    first = false;
  }
  return out + " }";
}

std::optional<std::string> FHStoredObject::stringForKey(const std::string& key) const {
  return valueForKey(key).stringValue();
}
// As in the other typed setters, nullopt stores null, and an unknown key is reported by
// takeValueForKey.
void FHStoredObject::setStringForKey(const std::optional<std::string>& v, const std::string& key) {
  takeValueForKey(v ? FHValue(*v) : FHValue(), key);
}
std::optional<FHDate> FHStoredObject::dateForKey(const std::string& key) const {
  // Kept in a variable because get() points into the value, which must live until the copy is
  // made.
  auto v = valueForKey(key);
  if (auto d = v.get<FHDate>()) return *d;
  return std::nullopt;
}
void FHStoredObject::setDateForKey(const std::optional<FHDate>& v, const std::string& key) {
  takeValueForKey(v ? FHValue(*v) : FHValue(), key);
}
std::optional<double> FHStoredObject::doubleForKey(const std::string& key) const {
  auto v = valueForKey(key);
  // Booleans count as numbers here and in the next two readers; a text or a null gives nullopt,
  // not 0.
  if (!v.isNumber() && !v.isBool()) return std::nullopt;
  return v.doubleValue();
}
void FHStoredObject::setDoubleForKey(const std::optional<double>& v, const std::string& key) {
  takeValueForKey(v ? FHValue(*v) : FHValue(), key);
}
std::optional<std::int64_t> FHStoredObject::integerForKey(const std::string& key) const {
  auto v = valueForKey(key);
  if (!v.isNumber() && !v.isBool()) return std::nullopt;
  return v.integerValue();
}
void FHStoredObject::setIntegerForKey(const std::optional<std::int64_t>& v,
                                      const std::string& key) {
  // std::int64_t is plain long on some platforms; the cast settles which FHValue constructor is
  // meant.
  takeValueForKey(v ? FHValue(static_cast<long long>(*v)) : FHValue(), key);
}
std::optional<bool> FHStoredObject::boolForKey(const std::string& key) const {
  auto v = valueForKey(key);
  if (!v.isNumber() && !v.isBool()) return std::nullopt;
  return v.boolValue();
}
void FHStoredObject::setBoolForKey(const std::optional<bool>& v, const std::string& key) {
  takeValueForKey(v ? FHValue(*v) : FHValue(), key);
}
// Gives nullopt for a value of another kind as well as for null, so the two cannot be told apart
// here.
std::optional<FHBytes> FHStoredObject::dataForKey(const std::string& key) const {
  auto v = valueForKey(key);
  if (auto d = v.get<FHBytes>()) return *d;
  return std::nullopt;
}
void FHStoredObject::setDataForKey(const std::optional<FHBytes>& v, const std::string& key) {
  takeValueForKey(v ? FHValue(*v) : FHValue(), key);
}
