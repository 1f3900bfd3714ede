// Storing a loaded value only when it differs from the record's current one.
//
// Every store into a record runs its edit hook (change tracking), which costs far more than
// reading and comparing the current value, and a sync mostly reloads records whose values have
// not changed. The loaders' edits are undone by the sync once a record is loaded, so skipping
// an equal value changes nothing that anyone can see. Plain functions of the record's thread.
#pragma once

#include <utility>

namespace fh_loader {

// (record.*get)() and `value` must compare with ==; `set` takes the value.
template <class Record, class Getter, class Setter, class Value>
void storeIfChanged(Record& record, Getter get, Setter set, const Value& value) {
  if (!((record.*get)() == value)) (record.*set)(value);
}

}  // namespace fh_loader
