/*
 * Writes a command's result to a stream, as a JSON document or as text lines with optional colour.
 * Table collects rows first and prints them at the end, because column widths and the choice of
 * columns depend on the content of all rows. Widths are measured on the bare text with
 * displayWidth, and colour is added afterwards through Output::styled, so escape codes never count
 * towards the alignment.
 */
#include "Output.h"

#include <clocale>
#include <cstdlib>
#include <cwchar>

#include <locale.h>
#include <unistd.h>
#include <boost/json/serialize.hpp>

namespace quillo {

namespace {

const char* escapeOf(Style style) {
  switch (style) {
    case Style::Plain:
      return "";
    case Style::Bold:
      return "\033[1m";
    case Style::Dim:
      return "\033[2m";
    case Style::Red:
      return "\033[31m";
    case Style::Green:
      return "\033[32m";
    case Style::Yellow:
      return "\033[33m";
    case Style::Cyan:
      return "\033[36m";
  }
  return "";
}

// Widths are a property of the characters, not of the user's locale: measure in UTF-8 always.
locale_t utf8Locale() {
  // Made on first use and kept for the life of the process. If it cannot be made it stays null,
  // and displayWidth falls back to counting bytes.
  static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

// JSON turns colour off whatever the caller asked for, so styled() adds no escape codes in that
// mode.
Output::Output(bool json, bool colour, std::FILE* stream)
    : json_(json), colour_(colour && !json), stream_(stream) {}

// The mere presence of NO_COLOR counts, even with an empty value.
bool Output::standardOutputWantsColour() {
  return isatty(STDOUT_FILENO) && std::getenv("NO_COLOR") == nullptr;
}

void Output::document(const boost::json::value& value) {
  std::string text = boost::json::serialize(value);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stream_);
  std::fflush(stream_);
}

void Output::line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream_);
  std::fputc('\n', stream_);
}

std::string Output::styled(std::string_view text, Style style) const {
  if (!colour_ || style == Style::Plain || text.empty()) return std::string(text);
  return escapeOf(style) + std::string(text) + "\033[0m";
}

// Decodes one character at a time and adds up the columns. The thread's locale is switched for the
// loop and must be put back before returning, since mbrtowc and wcwidth depend on it.
size_t displayWidth(std::string_view utf8) {
  locale_t locale = utf8Locale();
  if (!locale) return utf8.size();
  locale_t previous = uselocale(locale);
  size_t width = 0;
  std::mbstate_t state{};
  const char* p = utf8.data();
  size_t left = utf8.size();
  while (left > 0) {
    wchar_t c = 0;
    size_t used = std::mbrtowc(&c, p, left, &state);
    if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
      // A broken byte shows as one replacement character.
      state = std::mbstate_t{};
      used = 1;
      width += 1;
    } else {
      // mbrtowc returns 0 for a NUL character; without a step of one byte the loop would not end.
      if (used == 0) used = 1;
      // wcwidth gives -1 for control characters; they count as no columns, as combining marks do.
      int w = wcwidth(c);
      width += w > 0 ? static_cast<size_t>(w) : 0;
    }
    p += used;
    left -= used;
  }
  uselocale(previous);
  return width;
}

// A short row is filled up with empty plain cells and a long one is cut, so print() can index each
// row by column.
void Table::addRow(std::vector<Cell> cells) {
  cells.resize(columns_.size());
  rows_.push_back(std::move(cells));
}

void Table::print(Output& out) const {
  std::vector<size_t> widths(columns_.size(), 0);
  std::vector<bool> shown(columns_.size(), false);
  for (size_t c = 0; c < columns_.size(); ++c) {
    shown[c] = columns_[c].keepWhenEmpty;
    for (const auto& row : rows_) {
      widths[c] = std::max(widths[c], displayWidth(row[c].text));
      if (!row[c].text.empty()) shown[c] = true;
    }
    if (shown[c]) widths[c] = std::max(widths[c], displayWidth(columns_[c].header));
  }
  // The last visible column gets no padding on its right, and nothing after it is looked at.
  size_t last = 0;
  for (size_t c = 0; c < columns_.size(); ++c)
    if (shown[c]) last = c;
  auto printRow = [&](auto cellAt) {
    std::string text;
    bool first = true;
    for (size_t c = 0; c <= last; ++c) {
      if (!shown[c]) continue;
      if (!first) text += "  ";
      first = false;
      Cell cell = cellAt(c);
      // Measured before styling: a cyan "t12" is 12 bytes with its escape codes but 3 columns
      // wide, so in a column of 5 it gets 2 blanks.
      std::string padding(widths[c] - displayWidth(cell.text), ' ');
      std::string shownText = out.styled(cell.text, cell.style);
      if (columns_[c].rightAligned) {
        text += padding + shownText;
      } else {
        text += shownText;
        if (c != last) text += padding;
      }
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out.line(text);
  };
  bool anyHeader = false;
  for (const auto& column : columns_) anyHeader = anyHeader || !column.header.empty();
  if (anyHeader) printRow([&](size_t c) { return Cell{columns_[c].header, Style::Bold}; });
  for (const auto& row : rows_) printRow([&](size_t c) { return row[c]; });
}

}  // namespace quillo
