// The object model: entities, their attributes and relationships, and the model that holds
// them ("FHModel").
//
// A model is built once and never changes afterwards; share it freely across threads. Entity
// and property descriptions live as long as their model; a model that lives for the whole
// process (the engine's own does) keeps pointers to its descriptions valid even across a store
// reset.
//
// Every attribute and every to-one relationship whose foreign key lives on its own side has a
// slot in the record (FHStoredObject) and a column in the entity's table. To-many
// relationships, and the to-one side of a one-to-one pair whose key lives on the other side,
// have no slot: they are read through their inverse, so the two sides can never disagree.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class FHEntityDescription;
class FHStoredObject;

enum class FHAttributeType { Integer16, Double, Boolean, String, Date, Binary, Transformable };

struct FHPropertyDescription {
  enum class Kind { Attribute, ToOne, ToMany };

  std::string name;
  Kind kind = Kind::Attribute;
  FHAttributeType attributeType = FHAttributeType::String;  // attributes only
  // Relationships only.
  std::string destinationEntityName;
  std::string inverseName;
  const FHEntityDescription* destination = nullptr;
  const FHPropertyDescription* inverse = nullptr;
  // The entity that declares the property (a parent entity for inherited properties).
  const FHEntityDescription* declaringEntity = nullptr;
  // Index of the value in a record of the declaring entity or any sub-entity; -1 when the
  // property is read through its inverse.
  int slot = -1;
  // The store keeps an index on the property's column.
  bool indexed = false;

  bool isAttribute() const { return kind == Kind::Attribute; }
  bool isRelationship() const { return kind != Kind::Attribute; }
  bool isToMany() const { return kind == Kind::ToMany; }
  bool isStored() const { return slot >= 0; }
};

// An index beyond the single-column ones of indexed properties: columns in order and, for a
// partial index, the SQL condition of the rows it covers (plain column names, Z_ENT for the
// entity number).
struct FHIndexSpec {
  std::string name;
  std::vector<std::string> columns;
  std::string where;
};

// Makes a new, empty record object of an entity's class.
using FHRecordFactory = std::function<std::shared_ptr<FHStoredObject>()>;

class FHEntityDescription {
 public:
  const std::string& name() const { return name_; }
  // The number that marks the entity's rows in its table; stable across model versions.
  int entityNumber() const { return number_; }
  const FHEntityDescription* superentity() const { return superentity_; }
  // The topmost ancestor: its table holds the rows of the whole hierarchy.
  const FHEntityDescription* rootEntity() const;
  const std::vector<const FHEntityDescription*>& subentities() const { return subentities_; }
  bool isAbstract() const { return abstract_; }
  // True for this entity and every entity below it.
  bool isKindOfEntity(const FHEntityDescription& other) const;
  // This entity and all entities below it, this one first.
  std::vector<const FHEntityDescription*> selfAndSubentities() const;

  // All properties, inherited ones first, in declaration order.
  const std::vector<const FHPropertyDescription*>& properties() const { return properties_; }
  const FHPropertyDescription* propertyNamed(const std::string& name) const;
  // The stored properties by slot index.
  const std::vector<const FHPropertyDescription*>& slots() const { return slots_; }
  size_t slotCount() const { return slots_.size(); }
  const std::map<std::string, const FHPropertyDescription*>& attributesByName() const {
    return attributesByName_;
  }
  const std::map<std::string, const FHPropertyDescription*>& relationshipsByName() const {
    return relationshipsByName_;
  }

  // A new record object of the entity's class (not yet in any context).
  std::shared_ptr<FHStoredObject> makeRecord() const;
  // Further indexes of the entity's table (declared on root entities).
  const std::vector<FHIndexSpec>& indexes() const { return indexes_; }

 private:
  friend class FHManagedObjectModel;
  friend struct FHModelBuilder;
  std::string name_;
  int number_ = 0;
  bool abstract_ = false;
  std::string superentityName_;
  const FHEntityDescription* superentity_ = nullptr;
  std::vector<const FHEntityDescription*> subentities_;
  std::vector<std::unique_ptr<FHPropertyDescription>> ownProperties_;
  std::vector<const FHPropertyDescription*> properties_;
  std::vector<const FHPropertyDescription*> slots_;
  // Hashed: every accessor of every record looks its property up here.
  std::unordered_map<std::string, const FHPropertyDescription*> propertiesByName_;
  std::map<std::string, const FHPropertyDescription*> attributesByName_;
  std::map<std::string, const FHPropertyDescription*> relationshipsByName_;
  FHRecordFactory factory_;
  std::vector<FHIndexSpec> indexes_;
};

// What a model is made from: entities with their own properties.
struct FHEntitySpec {
  struct Property {
    std::string name;
    FHPropertyDescription::Kind kind = FHPropertyDescription::Kind::Attribute;
    FHAttributeType type = FHAttributeType::String;
    std::string destination;
    std::string inverse;
    // For a one-to-one pair: whether this side keeps the key. Ignored otherwise (the to-one
    // side of a one-to-many pair always keeps it).
    bool keepsKey = true;
    bool indexed = false;

    static Property attribute(std::string name, FHAttributeType type, bool indexed = false) {
      Property p;
      p.name = std::move(name);
      p.type = type;
      p.indexed = indexed;
      return p;
    }
    static Property relationship(std::string name, FHPropertyDescription::Kind kind,
                                 std::string destination, std::string inverse, bool indexed = false,
                                 bool keepsKey = true) {
      Property p;
      p.name = std::move(name);
      p.kind = kind;
      p.destination = std::move(destination);
      p.inverse = std::move(inverse);
      p.indexed = indexed;
      p.keepsKey = keepsKey;
      return p;
    }
  };
  std::string name;
  int number = 0;
  std::string superentity;
  bool abstract = false;
  std::vector<Property> properties;
  FHRecordFactory factory;  // empty: a plain FHStoredObject
  std::vector<FHIndexSpec> indexes;
};

class FHManagedObjectModel {
 public:
  // Builds and checks a model; nullptr and an assertion report when a relationship names an
  // unknown entity or inverse.
  static std::shared_ptr<const FHManagedObjectModel> modelWithEntities(
      std::vector<FHEntitySpec> entities, int version);

  int version() const { return version_; }
  const FHEntityDescription* entityNamed(const std::string& name) const;
  const FHEntityDescription* entityWithNumber(int number) const;
  const std::map<std::string, const FHEntityDescription*>& entitiesByName() const {
    return entitiesByName_;
  }
  // A text that changes whenever entities, their numbers, their stored properties or their
  // indexes change; two models with equal texts read and write the same stored form.
  const std::string& versionHash() const { return versionHash_; }

 private:
  friend struct FHModelBuilder;
  std::vector<std::unique_ptr<FHEntityDescription>> entities_;
  std::map<std::string, const FHEntityDescription*> entitiesByName_;
  int version_ = 0;
  std::string versionHash_;
};
