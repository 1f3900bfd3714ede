// What a command prints: one JSON document with --json (for scripts), else readable lines and
// tables (for people). Colour only when standard output is a terminal and NO_COLOR is not set.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

namespace quillo {

enum class Style { Plain, Bold, Dim, Red, Green, Yellow, Cyan };

class Output {
 public:
  Output(bool json, bool colour, std::FILE* stream = stdout);
  // Colour for standard output as the rule above says.
  static bool standardOutputWantsColour();

  bool json() const { return json_; }
  // The command's one JSON document.
  void document(const boost::json::value& value);
  void line(std::string_view text = "");
  std::string styled(std::string_view text, Style style) const;

 private:
  bool json_;
  bool colour_;
  std::FILE* stream_;
};

// The columns a terminal gives the text (wide characters count twice).
size_t displayWidth(std::string_view utf8);

struct Cell {
  std::string text;
  Style style = Style::Plain;
};

class Table {
 public:
  struct Column {
    std::string header;
    bool rightAligned = false;
    bool keepWhenEmpty = true;  // false: left out when no row has text in it
  };
  explicit Table(std::vector<Column> columns) : columns_(std::move(columns)) {}
  void addRow(std::vector<Cell> cells);
  bool empty() const { return rows_.empty(); }
  // Aligned rows under a header (none when no column has one), two spaces between columns,
  // no trailing blanks.
  void print(Output& out) const;

 private:
  std::vector<Column> columns_;
  std::vector<std::vector<Cell>> rows_;
};

}  // namespace quillo
