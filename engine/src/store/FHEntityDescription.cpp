/*
 * Turns plain entity specs into a linked, read-only model and answers lookups on it. The build
 * runs in passes that lean on one another: make the entities, link parents, resolve destinations,
 * pair inverses and choose which end keeps the key, lay out the slots, and hash the stored form. A
 * duplicate, an unknown name or an unusable inverse is logged and ends the build with a null
 * model. Entities and properties point at each other by raw pointers into memory the model owns,
 * so those pointers are good only while the model lives.
 */
#include "fhapi/FHEntityDescription.h"

#include <algorithm>
#include <cstdio>

#include "fhapi/FHStoredObject.h"
#include "platform/FHReport.h"

// An entity without a parent is its own root, so the result is not null.
const FHEntityDescription* FHEntityDescription::rootEntity() const {
  auto e = this;
  while (e->superentity_) e = e->superentity_;
  return e;
}

// Goes by address, so an entity of the same name from another model does not match. An entity is a
// kind of itself.
bool FHEntityDescription::isKindOfEntity(const FHEntityDescription& other) const {
  for (auto e = this; e; e = e->superentity_)
    if (e == &other) return true;
  return false;
}

std::vector<const FHEntityDescription*> FHEntityDescription::selfAndSubentities() const {
  std::vector<const FHEntityDescription*> out{this};
  // Walks by index because push_back inside the loop may move the vector's memory, which would
  // break iterators. The order is the entity itself, then its children, then theirs.
  for (size_t i = 0; i < out.size(); ++i)
    for (auto sub : out[i]->subentities_) out.push_back(sub);
  return out;
}

// Finds inherited properties too, since layout fills the map from the parent's properties as well
// as the entity's own.
const FHPropertyDescription* FHEntityDescription::propertyNamed(const std::string& name) const {
  auto it = propertiesByName_.find(name);
  return it == propertiesByName_.end() ? nullptr : it->second;
}

// The record comes back bare: the caller has to attach it to a context and fill its slots.
std::shared_ptr<FHStoredObject> FHEntityDescription::makeRecord() const {
  return factory_ ? factory_() : std::make_shared<FHStoredObject>();
}

namespace {

// These codes go into the hashed version text, so changing one changes the version hash of models
// that store an attribute of that type.
const char* typeCode(FHAttributeType t) {
  switch (t) {
    case FHAttributeType::Integer16:
      return "i16";
    case FHAttributeType::Double:
      return "dbl";
    case FHAttributeType::Boolean:
      return "bool";
    case FHAttributeType::String:
      return "str";
    case FHAttributeType::Date:
      return "date";
    case FHAttributeType::Binary:
      return "bin";
    case FHAttributeType::Transformable:
      return "obj";
  }
  return "?";
}

}  // namespace

// Writes the members of entities, properties and the model directly. After build returns, the
// model is handed out as const.
struct FHModelBuilder {
  // Lays out the properties of `e` after those of its parent: stored ones get slot indices.
  static void layout(FHEntityDescription& e,
                     const std::map<const FHPropertyDescription*, bool>& stored) {
    // Already laid out, as the parent of an entity met earlier.
    if (!e.properties_.empty()) return;
    if (e.superentity_) {
      // The parent goes first because its slots become the head of this entity's slots. An
      // inherited property thus keeps one index throughout the tree: if the parent has slots 0 to
      // 2, the first stored property of either of two children gets slot 3.
      layout(const_cast<FHEntityDescription&>(*e.superentity_), stored);
      e.properties_ = e.superentity_->properties_;
      e.slots_ = e.superentity_->slots_;
    }
    for (auto& p : e.ownProperties_) {
      if (stored.at(p.get())) {
        p->slot = static_cast<int>(e.slots_.size());
        e.slots_.push_back(p.get());
      } else {
        // No value of its own in the record: the key lives on the property at the other end.
        p->slot = -1;
      }
      e.properties_.push_back(p.get());
    }
    // Own properties come after inherited ones, so on an equal name the entity's own one wins in
    // the maps.
    for (auto p : e.properties_) {
      e.propertiesByName_[p->name] = p;
      (p->isAttribute() ? e.attributesByName_ : e.relationshipsByName_)[p->name] = p;
    }
  }

  // Searches the own properties up the parent chain, because the name maps stay empty until layout
  // has run. The nearest declaration wins.
  static FHPropertyDescription* findOwn(const FHEntityDescription* e, const std::string& name) {
    for (auto d = e; d; d = d->superentity())
      for (auto& p : d->ownProperties_)
        if (p->name == name) return p.get();
    return nullptr;
  }

  static std::shared_ptr<const FHManagedObjectModel> build(std::vector<FHEntitySpec>& specs,
                                                           int version) {
    auto model = std::make_shared<FHManagedObjectModel>();
    model->version_ = version;
    std::map<const FHPropertyDescription*, bool> claimsKey;
    for (auto& spec : specs) {
      auto e = std::make_unique<FHEntityDescription>();
      e->name_ = spec.name;
      e->number_ = spec.number;
      e->abstract_ = spec.abstract;
      e->superentityName_ = spec.superentity;
      e->factory_ = spec.factory;
      e->indexes_ = spec.indexes;
      for (auto& ps : spec.properties) {
        auto p = std::make_unique<FHPropertyDescription>();
        p->name = ps.name;
        p->kind = ps.kind;
        p->attributeType = ps.type;
        p->destinationEntityName = ps.destination;
        p->inverseName = ps.inverse;
        // The entity sits in a unique_ptr, so this address stays good when the pointer moves into
        // the model below.
        p->declaringEntity = e.get();
        p->indexed = ps.indexed;
        claimsKey[p.get()] = ps.keepsKey;
        e->ownProperties_.push_back(std::move(p));
      }
      // Numbers must be unique as well as names: a stored row finds its entity by number.
      if (model->entitiesByName_.count(e->name_) || model->entityWithNumber(e->number_)) {
        FH_ALOG("Duplicate entity " + e->name_);
        return nullptr;
      }
      model->entitiesByName_[e->name_] = e.get();
      model->entities_.push_back(std::move(e));
    }
    // A pass of its own, so a child may come before its parent in the specs.
    for (auto& e : model->entities_) {
      if (e->superentityName_.empty()) continue;
      auto parent = model->entityNamed(e->superentityName_);
      if (!parent) {
        FH_ALOG("Unknown parent entity " + e->superentityName_);
        return nullptr;
      }
      e->superentity_ = parent;
      const_cast<FHEntityDescription*>(parent)->subentities_.push_back(e.get());
    }
    // Destinations must be complete before the next pass, which reads the destination of the
    // inverse.
    for (auto& e : model->entities_)
      for (auto& p : e->ownProperties_) {
        if (p->isAttribute()) continue;
        p->destination = model->entityNamed(p->destinationEntityName);
        if (!p->destination) {
          FH_ALOG("Relationship " + e->name_ + "." + p->name + " names unknown entity " +
                  p->destinationEntityName);
          return nullptr;
        }
      }
    std::map<const FHPropertyDescription*, bool> stored;
    for (auto& e : model->entities_)
      for (auto& p : e->ownProperties_) {
        if (p->isAttribute()) {
          stored[p.get()] = true;
          continue;
        }
        auto inverse = findOwn(p->destination, p->inverseName);
        // The inverse may point at this entity, at one of its ancestors or at one of its
        // sub-entities, but not at an unrelated one.
        if (!inverse || inverse->isAttribute() || !inverse->destination ||
            (!e->isKindOfEntity(*inverse->destination) &&
             !inverse->destination->isKindOfEntity(*e))) {
          FH_ALOG("Relationship " + e->name_ + "." + p->name + " has no valid inverse " +
                  p->inverseName);
          return nullptr;
        }
        p->inverse = inverse;
        if (p->isToMany()) {
          // The key of a to-many is kept by the to-one at its other end, so two to-many ends would
          // leave no place for it.
          if (inverse->isToMany()) {
            FH_ALOG("Relationship " + e->name_ + "." + p->name + ": many-to-many is not supported");
            return nullptr;
          }
          stored[p.get()] = false;
        } else if (inverse->isToMany()) {
          stored[p.get()] = true;
        } else if (claimsKey[p.get()] != claimsKey[inverse]) {
          // Exactly one end claims the key here, so both ends reach the same answer whichever is
          // met first.
          stored[p.get()] = claimsKey[p.get()];
        } else {
          // Both or neither claim the key of a one-to-one pair: the side met first keeps it.
          stored[p.get()] = !stored.count(inverse) || !stored[inverse];
        }
      }
    for (auto& e : model->entities_) layout(*e, stored);

    // The version text: everything that decides the stored form, indexes included (a store
    // whose indexes differ from the model's must be migrated to get them).
    std::string text;
    // Sorting by name keeps the order of the specs out of the hash. The order of properties within
    // an entity does count.
    std::vector<const FHEntityDescription*> sorted;
    for (auto& e : model->entities_) sorted.push_back(e.get());
    std::sort(sorted.begin(), sorted.end(), [](auto a, auto b) { return a->name() < b->name(); });
    for (auto e : sorted) {
      text += e->name() + "#" + std::to_string(e->entityNumber());
      if (e->superentity()) text += "<" + e->superentity()->name();
      text += "{";
      // Own properties are enough: inherited ones appear under the parent, which is named above. A
      // finished piece reads like Item#2{title:str+idx,owner:ref>User,}.
      for (auto& p : e->ownProperties_) {
        if (!p->isStored()) continue;
        text += p->name + ":" +
                (p->isAttribute() ? std::string(typeCode(p->attributeType))
                                  : "ref>" + p->destinationEntityName) +
                (p->indexed ? "+idx" : "") + ",";
      }
      text += "}";
      for (auto& index : e->indexes_) {
        text += "[" + index.name + "(";
        for (auto& column : index.columns) text += column + ",";
        // The condition is free text: its length keeps it from running into what follows.
        text += ")" + std::to_string(index.where.size()) + ":" + index.where + "]";
      }
    }
    // Folds the text into 64 bits, one byte at a time, by xor and a multiplication that wraps.
    // Reading bytes as unsigned char gives the same hash whether plain char is signed or not. The
    // result is printed as 16 hex digits with leading zeros, so its length is fixed.
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
      h ^= c;
      h *= 1099511628211ull;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(h));
    model->versionHash_ = buffer;
    return model;
  }
};

std::shared_ptr<const FHManagedObjectModel> FHManagedObjectModel::modelWithEntities(
    std::vector<FHEntitySpec> specs, int version) {
  return FHModelBuilder::build(specs, version);
}

const FHEntityDescription* FHManagedObjectModel::entityNamed(const std::string& name) const {
  auto it = entitiesByName_.find(name);
  return it == entitiesByName_.end() ? nullptr : it->second;
}

// Also used while the model is being built, when it sees just the entities added so far; that is
// what the duplicate check relies on.
const FHEntityDescription* FHManagedObjectModel::entityWithNumber(int number) const {
  for (auto& e : entities_)
    if (e->entityNumber() == number) return e.get();
  return nullptr;
}
