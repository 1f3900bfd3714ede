/*
 * Registers every repetition as a benchmark of its own and puts the results together again from
 * their names. registerPair() stores the names of both sides in a process-wide registry, which
 * pairedRatio() consults later, so a pair has to be registered before its ratio is asked for. In
 * between, SampleReporter splits each reported name into benchmark and repetition number and files
 * the sample under the first. The name format is therefore the link between registering and
 * reporting, and both must follow any change to it.
 */
#include "common/PairedRuns.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace quillo::bench {

namespace {

constexpr const char* kRepetitionMark = "/rep:";

struct PairNames {
  std::string measured, floor;
};

// pair name -> its two sides' names, for pairedRatio().
std::map<std::string, PairNames>& pairs() {
  // Built on first use, so it is ready even for a registration made during static initialization.
  static std::map<std::string, PairNames> registry;
  return registry;
}

void configure(benchmark::internal::Benchmark* b, const RunOptions& options) {
  // The library's own repetitions would run one side several times in a row, so they are held at
  // one and the alternation comes from registration order.
  b->Repetitions(1)->Unit(options.unit);
  // The library accepts a fixed iteration count or a minimum time, not both.
  if (options.iterations > 0)
    b->Iterations(options.iterations);
  else
    b->MinTime(options.minTime);
  if (options.manualTime)
    b->UseManualTime();
  else
    b->UseRealTime();
}

std::string repetition(const std::string& name, int i) {
  return name + kRepetitionMark + std::to_string(i + 1);
}

std::string withoutRepetition(const std::string& name) {
  // The last mark counts, so a name that contains the mark itself keeps its earlier part.
  auto mark = name.rfind(kRepetitionMark);
  return mark == std::string::npos ? name : name.substr(0, mark);
}

// The number after "/rep:", 0 without one.
int repetitionNumber(const std::string& name) {
  auto mark = name.rfind(kRepetitionMark);
  return mark == std::string::npos ? 0
                                   : std::atoi(name.c_str() + mark + std::strlen(kRepetitionMark));
}

}  // namespace

void registerPair(const std::string& name, Side measured, Side floor, const RunOptions& options) {
  std::string a = name + "/" + measured.label, b = name + "/" + floor.label;
  // Registering the same pair name again replaces the entry.
  pairs()[name] = {a, b};
  for (int i = 0; i < options.repetitions; ++i) {
    configure(benchmark::RegisterBenchmark(repetition(a, i).c_str(), measured.body), options);
    configure(benchmark::RegisterBenchmark(repetition(b, i).c_str(), floor.body), options);
  }
}

void registerRepeated(const std::string& name, Body body, const RunOptions& options) {
  for (int i = 0; i < options.repetitions; ++i)
    configure(benchmark::RegisterBenchmark(repetition(name, i).c_str(), body), options);
}

std::optional<double> median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  size_t mid = values.size() / 2;
  // For an even count `mid` is the upper of the two middle values: 1, 2, 3, 4 gives (2 + 3) / 2 =
  // 2.5.
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void SampleReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (auto& run : runs) {
    // Aggregates such as a mean are not repetitions and would distort the samples.
    if (run.run_type != Run::RT_Iteration) continue;
    auto name = withoutRepetition(run.run_name.function_name);
    if (run.error_occurred) {
      // A failed repetition leaves no sample, but those that succeeded stay. A later message for
      // the same name replaces this one.
      errors_[name] = run.error_message;
      continue;
    }
    Sample sample;
    sample.repetition = repetitionNumber(run.run_name.function_name);
    // The accumulated time covers all iterations; for a manualTime benchmark it is the sum of what
    // the body reported.
    sample.seconds =
        run.iterations > 0 ? run.real_accumulated_time / static_cast<double>(run.iterations) : 0;
    for (auto& [key, value] : run.counters) sample.counters[key] = value.value;
    samples_[name].push_back(std::move(sample));
  }
}

std::vector<double> SampleReporter::seconds(const std::string& name) const {
  std::vector<double> out;
  if (auto it = samples_.find(name); it != samples_.end())
    for (auto& s : it->second) out.push_back(s.seconds);
  return out;
}

std::optional<double> SampleReporter::medianSeconds(const std::string& name) const {
  return median(seconds(name));
}

std::vector<double> SampleReporter::counter(const std::string& name,
                                            const std::string& counter) const {
  std::vector<double> out;
  if (auto it = samples_.find(name); it != samples_.end())
    for (auto& s : it->second)
      if (auto c = s.counters.find(counter); c != s.counters.end()) out.push_back(c->second);
  return out;
}

std::optional<double> SampleReporter::pairedRatio(const std::string& pair) const {
  auto it = pairs().find(pair);
  if (it == pairs().end()) return std::nullopt;
  auto measured = samples_.find(it->second.measured), floor = samples_.find(it->second.floor);
  if (measured == samples_.end() || floor == samples_.end()) return std::nullopt;
  // Repetition i of one side goes with repetition i of the other: they ran side by side.
  std::map<int, double> floorSeconds;
  // Matching by number rather than position keeps the pairs right after a failure: if floor
  // repetition 2 is missing, measured 3 still meets floor 3. Floor times of zero are passed over,
  // as they cannot be divided by.
  for (auto& s : floor->second) floorSeconds[s.repetition] = s.seconds;
  std::vector<double> ratios;
  for (auto& s : measured->second)
    if (auto f = floorSeconds.find(s.repetition); f != floorSeconds.end() && f->second > 0)
      ratios.push_back(s.seconds / f->second);
  return median(std::move(ratios));
}

}  // namespace quillo::bench
