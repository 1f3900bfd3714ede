// One reading of an entity table (see fhapi/FHEntityMembers.h): rows the includer did not define
// expand to nothing, and every row macro is undefined afterwards, ready for the next reading.
// No include guard: included once per reading.
#ifndef FH_ENTITY
#define FH_ENTITY(Name, number, Parent, path, abstractness, tracking)
#endif
#ifndef FH_COMMON_ATTRIBUTES
#define FH_COMMON_ATTRIBUTES(changeSet)
#endif
#ifndef FH_ATTRIBUTE
#define FH_ATTRIBUTE(name, Name, Kind, options)
#endif
#ifndef FH_TO_ONE
#define FH_TO_ONE(name, Name, Destination, inverse, options)
#endif
#ifndef FH_TO_MANY
#define FH_TO_MANY(name, Name, Destination, inverse)
#endif
#ifndef FH_JSON
#define FH_JSON(key, local)
#endif
#ifndef FH_TRACKED
#define FH_TRACKED(local)
#endif
#ifndef FH_INDEX
#define FH_INDEX(name, columns, where)
#endif

#include FH_ENTITY_TABLE

#undef FH_ENTITY
#undef FH_COMMON_ATTRIBUTES
#undef FH_ATTRIBUTE
#undef FH_TO_ONE
#undef FH_TO_MANY
#undef FH_JSON
#undef FH_TRACKED
#undef FH_INDEX
