/*
 * Turns measured values into rows of text with a verdict, keeps them in the order they were added,
 * and prints them at the end. Each verdict is taken from the raw double, so a rounded figure can
 * look equal to its bound and still not hold. A missing value adds no row, while an error adds one
 * that does not hold. Printing waits for the full set because the column widths depend on the
 * longest entries. The result of publish() tells about writing the file, not about whether the
 * goals hold.
 */
#include "common/GoalTable.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace quillo::bench {

namespace {

// A comma goes in wherever the digits left are a multiple of three: for 61234 that is at i = 2,
// giving "61,234". The sign is set aside so that it is not counted as a digit.
std::string withSeparators(long long whole) {
  std::string digits = std::to_string(whole < 0 ? -whole : whole);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return whole < 0 ? "-" + out : out;
}

// Tabs and line breaks would split a row of the table file.
std::string oneField(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  return text;
}

}  // namespace

std::string GoalTable::figure(double value) {
  // Caught first, as llround() has no usable result for these.
  if (!std::isfinite(value)) return std::isnan(value) ? "n/a" : "inf";
  double magnitude = std::fabs(value);
  // Tested on the magnitude, so -250.7 becomes "-251". 99.96 goes the other way and "%.3g" prints
  // it as "100".
  if (magnitude >= 100) return withSeparators(std::llround(value));
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

std::string GoalTable::bound(double value) {
  // The tolerance lets a whole bound with a tiny floating-point error still print as whole.
  if (std::fabs(value - std::round(value)) < 1e-9) return withSeparators(std::llround(value));
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  std::string out = text;
  while (out.back() == '0') out.pop_back();
  // Reached with a bare point when all three decimals were zeros: 2.0001 gives "2.000", then "2.",
  // then "2".
  if (out.back() == '.') out.pop_back();
  return out;
}

void GoalTable::ratioAtMost(const std::string& benchmark, std::optional<double> ratio,
                            double most) {
  if (!ratio) return;
  // A ratio of 2.004 prints as "2x" yet does not hold against "<= 2x".
  rows_.push_back({benchmark, figure(*ratio) + "x", "<= " + bound(most) + "x", *ratio <= most});
}

void GoalTable::atLeast(const std::string& benchmark, std::optional<double> value,
                        const std::string& unit, double least) {
  // The check belongs here because compare() dereferences the value without one.
  if (value) compare(benchmark, value, unit, ">=", least, *value >= least);
}

void GoalTable::atMost(const std::string& benchmark, std::optional<double> value,
                       const std::string& unit, double most) {
  if (value) compare(benchmark, value, unit, "<=", most, *value <= most);
}

void GoalTable::below(const std::string& benchmark, std::optional<double> value,
                      const std::string& unit, double limit) {
  if (value) compare(benchmark, value, unit, "<", limit, *value < limit);
}

// `relation` is text for the goal column; the caller has already applied the same comparison to
// get `holds`, so the two must be changed together.
void GoalTable::compare(const std::string& benchmark, std::optional<double> value,
                        const std::string& unit, const char* relation, double limit, bool holds) {
  std::string suffix = unit.empty() ? "" : " " + unit;
  rows_.push_back({benchmark, figure(*value) + suffix,
                   std::string(relation) + " " + bound(limit) + suffix, holds});
}

void GoalTable::addFailures(const std::map<std::string, std::string>& errors) {
  for (auto& [name, message] : errors)
    rows_.push_back({name, "failed: " + message, "runs to the end", false});
}

bool GoalTable::publish() const {
  size_t width = 0, figureWidth = 0;
  for (auto& row : rows_) {
    width = std::max(width, row.benchmark.size());
    figureWidth = std::max(figureWidth, row.figure.size());
  }
  std::printf("\ngoals of %s (figure against the goal; ratios are medians of interleaved runs):\n",
              program_.c_str());
  for (auto& row : rows_)
    std::printf("  %-*s  %*s  %-24s %s\n", static_cast<int>(width), row.benchmark.c_str(),
                static_cast<int>(figureWidth), row.figure.c_str(), row.goal.c_str(),
                row.holds ? "holds" : "DOES NOT HOLD");
  std::fflush(stdout);

  const char* path = std::getenv(kTableFileVariable);
  if (!path || !*path) return true;
  // Append mode lets several programs add their rows to one file.
  std::ofstream out(path, std::ios::app);
  for (auto& row : rows_)
    out << oneField(program_) << '\t' << oneField(row.benchmark) << '\t' << oneField(row.figure)
        << '\t' << oneField(row.goal) << '\t' << (row.holds ? "yes" : "no") << '\n';
  // Flushing first brings out errors of buffered writes; the check below then covers a failed open
  // as well.
  out.flush();
  if (!out) {
    std::fprintf(stderr, "cannot append the goal rows to %s: %s\n", path, std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace quillo::bench
