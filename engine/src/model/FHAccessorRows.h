// One reading of an entity table into the relationship accessors of the record class FH_CLASS.
// No include guard: included once per record class.

#define FH_TO_ONE(name, Name, Destination, inverse, options)                        \
  std::shared_ptr<FH##Destination> FH_CLASS::name() const {                         \
    return std::dynamic_pointer_cast<FH##Destination>(relatedObjectForKey(#name));  \
  }                                                                                 \
  void FH_CLASS::set##Name(const std::shared_ptr<FH##Destination>& v) {             \
    setRelatedObjectForKey(v, #name);                                               \
  }
#define FH_TO_MANY(name, Name, Destination, inverse)                                     \
  std::vector<std::shared_ptr<FH##Destination>> FH_CLASS::name() const {                 \
    return FHMutableRelationship<FH##Destination>(const_cast<FH_CLASS*>(this), #name).items(); \
  }

#include "fhapi/FHEntityRows.h"
#undef FH_CLASS
#undef FH_ENTITY_TABLE
