/*
 * Turns a stored record into its printed id and reads such an id back, both through one table of
 * kinds. shortID goes from entity name to letter and appends the row key; parseShortID checks the
 * letter against the same table and is strict about the digits. No record is looked up here, so a
 * parsed id need not belong to one.
 */
#include "ShortIDs.h"

#include <cctype>
#include <charconv>

#include "fhapi/FHStoredObject.h"

namespace quillo {

namespace {

struct Kind {
  char letter;
  const char* entity;
  const char* name;
};

constexpr Kind kKinds[] = {
    {'l', "TaskList", "list"}, {'t', "Task", "task"},   {'r', "Reminder", "reminder"},
    {'e', "Event", "event"},   {'s', "Share", "share"},
};

}  // namespace

char kindOfEntity(std::string_view entityName) {
  for (const auto& kind : kKinds)
    if (entityName == kind.entity) return kind.letter;
  return 0;
}

const char* entityOfKind(char kind) {
  for (const auto& k : kKinds)
    if (k.letter == kind) return k.entity;
  return nullptr;
}

const char* nameOfKind(char kind) {
  for (const auto& k : kKinds)
    if (k.letter == kind) return k.name;
  return "record";
}

std::string shortID(const FHStoredObject& record) {
  const auto& id = record.objectID();
  if (!id.isValid() || id.isTemporaryID() || !record.entity()) return "";
  char kind = kindOfEntity(record.entity()->name());
  if (!kind) return "";
  return kind + std::to_string(id.referenceKey());
}

std::optional<ShortID> parseShortID(std::string_view text) {
  // At least two characters, so text[0] and digits[0] both exist.
  if (text.size() < 2) return std::nullopt;
  char kind = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  if (!entityOfKind(kind)) return std::nullopt;
  std::int64_t key = 0;
  auto digits = text.substr(1);
  if (!std::isdigit(static_cast<unsigned char>(digits[0]))) return std::nullopt;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), key);
  // "t12x" stops short of the end, a key beyond 64 bits sets the error, and "t0" gives 0: all are
  // refused.
  if (error != std::errc() || end != digits.data() + digits.size() || key <= 0) return std::nullopt;
  return ShortID{kind, key};
}

}  // namespace quillo
