// A row of a table of cases, known by its name: the name goes into the test's name (with
// ::testing::PrintToStringParamName()) and stands for the row in a failure's message, where
// the rest of the row (a password, say) has no business.
#pragma once

#include <ostream>

namespace e2e {

struct NamedCase {
  const char* name;
};

inline std::ostream& operator<<(std::ostream& out, const NamedCase& row) {
  return out << row.name;
}

}  // namespace e2e
