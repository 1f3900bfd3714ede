// Short record ids: what quillo prints for a record and takes back on the command line.
//
// An id is a letter for the kind of record and the row key of the record's permanent object
// identifier: "l3" is a list, "t12" a task, "r4" a reminder, "e7" an event, "s5" a share. Row keys
// never change and are never used twice in one store file, so an id stays the record's for good and
// no two records share one. A record has no id until its first save.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class FHStoredObject;

namespace quillo {

struct ShortID {
  char kind = 0;  // 'l', 't', 'r', 'e', 's'
  std::int64_t key = 0;
};

// The kind letter of a record's entity, 0 for entities without ids.
char kindOfEntity(std::string_view entityName);
// The entity of a kind letter, or nullptr.
const char* entityOfKind(char kind);
// "" for a record whose identifier is still temporary (not saved yet) or of no kind.
std::string shortID(const FHStoredObject& record);
// Reads "t12" (the letter in either case); nothing for anything else.
std::optional<ShortID> parseShortID(std::string_view text);
// What a kind is called in messages ("task").
const char* nameOfKind(char kind);

}  // namespace quillo
