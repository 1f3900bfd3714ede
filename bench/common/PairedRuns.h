// Measured code and its floor run turn about (A B A B ...), and the reporter that keeps every
// repetition's time, so that a ratio is the median of the pairs' ratios.
//
// These machines drift by up to 1.7x from one minute to the next: a floor measured a minute
// before its measured code says little. registerPair() registers repetition i of the measured
// side right before repetition i of the floor, and the benchmarks run in registration order
// (unless --benchmark_enable_random_interleaving is given), so each pair sees the same machine.
// See GoalTable.h for how a program turns the samples into rows of the closing table.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillo::bench {

using Body = std::function<void(benchmark::State&)>;

struct Side {
  std::string label;  // "engine", "rawSQLite", ...
  Body body;
};

struct RunOptions {
  int repetitions = 5;
  benchmark::IterationCount iterations = 0;  // 0: as many as minTime needs
  double minTime = 0.2;                      // seconds per repetition when iterations is 0
  benchmark::TimeUnit unit = benchmark::kMillisecond;
  bool manualTime = false;  // the body reports its own time (SetIterationTime)
};

// Registers "<name>/<measured label>/rep:<i>" and "<name>/<floor label>/rep:<i>" alternately.
void registerPair(const std::string& name, Side measured, Side floor,
                  const RunOptions& options = {});
// Registers "<name>/rep:<i>": a figure with no floor of its own (a latency, a size).
void registerRepeated(const std::string& name, Body body, const RunOptions& options = {});

// The median; nullopt for no values.
std::optional<double> median(std::vector<double> values);

// Prints like the console reporter and keeps, per benchmark (its name without "/rep:<i>"),
// the seconds per iteration and the counters of every repetition in run order.
class SampleReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;

  // Empty when the benchmark did not run.
  std::vector<double> seconds(const std::string& name) const;
  std::optional<double> medianSeconds(const std::string& name) const;
  std::vector<double> counter(const std::string& name, const std::string& counter) const;
  // Of a pair of registerPair(): the median of measured_i / floor_i over the repetitions both
  // sides completed; nullopt when either side has none.
  std::optional<double> pairedRatio(const std::string& pair) const;
  // Benchmarks stopped by SkipWithError: name -> message.
  const std::map<std::string, std::string>& errors() const { return errors_; }

 private:
  struct Sample {
    int repetition;  // of registerPair/registerRepeated, from 1; 0 for other benchmarks
    double seconds;
    std::map<std::string, double> counters;
  };
  std::map<std::string, std::vector<Sample>> samples_;
  std::map<std::string, std::string> errors_;
};

}  // namespace quillo::bench
