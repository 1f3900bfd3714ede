// quillo's string table: the English texts of every localisation key the engine passes.
//
// The texts live in the resource file resources/en.strings (one "key = text" per line; "#"
// starts a comment; "\n" and "\\" are the only escapes), which the build places inside the
// program. installStringTable() hands the table to the engine; a key without a text then
// reads as the key itself, as the engine's contract says.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

struct ParsedStringTable {
  std::map<std::string, std::string> texts;
  std::vector<std::string> problems;  // "line 7: ..." for each line that is not a text
};

ParsedStringTable parseStringTable(std::string_view resource);

// The program's English table, parsed once.
const std::map<std::string, std::string>& englishStrings();

// Installs englishStrings() as the engine's lookup.
void installStringTable();

}  // namespace quillo
