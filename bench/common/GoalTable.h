// GoalTable: the rows a benchmark program adds to the table that `./run bench` ends with.
//
// A row names what was measured, its figure (a ratio against a floor measured in the same run,
// or a rate, a size, a time), the goal and whether the figure meets it. publish() prints the
// program's rows and, when the environment variable QUILLO_BENCH_TABLE names a file, appends
// them to that file as tab-separated lines (program, benchmark, figure, goal, holds). `./run
// bench` sets the variable, runs every program of build/bench and prints all rows as one
// table; a program run by hand prints its own rows only.
//
// How a program uses it, with PairedRuns.h for the timings:
//
//   int main(int argc, char** argv) {
//     benchmark::Initialize(&argc, argv);
//     quillo::bench::registerPair("Parse5MB", {"engine", parseWithEngine},
//                                 {"boostJSON", parseWithBoost});
//     quillo::bench::SampleReporter samples;
//     benchmark::RunSpecifiedBenchmarks(&samples);
//     quillo::bench::GoalTable table("bench_rest");
//     table.ratioAtMost("a 5 MB answer vs raw libcurl + parse", samples.pairedRatio("Parse5MB"),
//                       1.1);
//     table.atLeast("a 5 MB answer", megabytesPerSecond, "MB/s", 200);
//     table.addFailures(samples.errors());  // a benchmark stopped by an error shows as failed
//     table.publish();
//     benchmark::Shutdown();
//   }
//
// A row whose figure is missing (nullopt: its benchmarks were filtered out) is left out, so a
// run with --benchmark_filter lists only what it measured.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillo::bench {

struct GoalRow {
  std::string benchmark;
  std::string figure;
  std::string goal;
  bool holds = false;
};

class GoalTable {
 public:
  // The environment variable that names the file the rows are appended to.
  static constexpr const char* kTableFileVariable = "QUILLO_BENCH_TABLE";

  explicit GoalTable(std::string program) : program_(std::move(program)) {}

  // measured / floor at most `most` times: figure "1.42x", goal "<= 2x".
  void ratioAtMost(const std::string& benchmark, std::optional<double> ratio, double most);
  // A figure in `unit` against a bound: ">= 50,000 records/s", "<= 50 ms", "< 50 MB".
  void atLeast(const std::string& benchmark, std::optional<double> value, const std::string& unit,
               double least);
  void atMost(const std::string& benchmark, std::optional<double> value, const std::string& unit,
              double most);
  void below(const std::string& benchmark, std::optional<double> value, const std::string& unit,
             double bound);
  // One row per benchmark that stopped with an error (name -> message): it holds no goal.
  void addFailures(const std::map<std::string, std::string>& errors);
  void add(GoalRow row) { rows_.push_back(std::move(row)); }

  const std::vector<GoalRow>& rows() const { return rows_; }
  // Prints the rows and appends them to $QUILLO_BENCH_TABLE when it is set; false (and a
  // message on stderr) when that file cannot be written.
  bool publish() const;

  // 61,234 or 3.14: three significant digits below 100, whole numbers with separators above.
  static std::string figure(double value);
  // A bound as written in a goal: no trailing zeros ("2", "1.5", "50,000").
  static std::string bound(double value);

 private:
  void compare(const std::string& benchmark, std::optional<double> value, const std::string& unit,
               const char* relation, double bound, bool holds);

  std::string program_;
  std::vector<GoalRow> rows_;
};

}  // namespace quillo::bench
