// Reading service time stamps, which every sync does about four times per task.
//
// The floor is the least any reader of these texts must do: the digits of the fixed fields read
// with std::from_chars and turned into seconds. The floor and dateFromRFC3339String run over the
// same texts in turns (A B A B), so the ratio holds even while the machine drifts.
#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/GoalTable.h"
#include "common/PairedRuns.h"
#include "fhapi/FHDateFormatter.h"
#include "text/FHRFC3339.h"

namespace {

// Time stamps as the service sends them: mostly whole seconds in UTC ("Z"), some with
// milliseconds, some with an offset, a few days alone.
const std::vector<std::string>& serviceStamps() {
  static const std::vector<std::string> stamps = [] {
    std::mt19937 random(7);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    auto two = [](int n) { return std::string{char('0' + n / 10), char('0' + n % 10)}; };
    std::vector<std::string> out;
    for (int i = 0; i < 4096; ++i) {
      std::string s =
          std::to_string(pick(2011, 2016)) + "-" + two(pick(1, 12)) + "-" + two(pick(1, 28));
      const int kind = pick(0, 19);
      if (kind == 0) {
        out.push_back(s);
        continue;
      }
      s += "T" + two(pick(0, 23)) + ":" + two(pick(0, 59)) + ":" + two(pick(0, 59));
      if (kind <= 3) s += "." + std::to_string(pick(100, 999));
      s += kind <= 5 ? "+" + two(pick(0, 14)) + ":00" : "Z";
      out.push_back(s);
    }
    return out;
  }();
  return stamps;
}

int field(const std::string& s, std::size_t at, std::size_t count) {
  int value = 0;
  std::from_chars(s.data() + at, s.data() + at + count, value);
  return value;
}

std::int64_t daysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = y / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

// The floor: fixed positions, no checks beyond what tells the forms apart.
double floorRead(const std::string& s) {
  std::int64_t seconds = daysFromCivil(field(s, 0, 4), field(s, 5, 2), field(s, 8, 2)) * 86400;
  if (s.size() <= 10) return static_cast<double>(seconds);
  seconds += field(s, 11, 2) * 3600 + field(s, 14, 2) * 60 + field(s, 17, 2);
  int millis = 0;
  std::size_t zone = 19;
  if (s[19] == '.') {
    millis = field(s, 20, 3);
    zone = 23;
  }
  if (zone < s.size() && (s[zone] == '+' || s[zone] == '-')) {
    const int offset = field(s, zone + 1, 2) * 3600 + field(s, zone + 4, 2) * 60;
    seconds -= s[zone] == '-' ? -offset : offset;
  }
  return static_cast<double>(seconds * 1000 + millis) / 1000.0;
}

double readAll(double (*read)(const std::string&)) {
  double sum = 0;
  for (const std::string& s : serviceStamps()) sum += read(s);
  return sum;
}

double engineRead(const std::string& s) {
  return FHDateFormatter::dateFromRFC3339String(s)->timeIntervalSince1970();
}

double patternRead(const std::string& s) {
  fh_text::NormalizedStamp stamp;
  fh_text::normalizeRFC3339ASCII(s, stamp);
  return fh_text::readRFC3339WithPatterns(stamp.view())->timeIntervalSince1970();
}

void BM_FloorFromChars(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(readAll(floorRead));
  state.SetItemsProcessed(state.iterations() * serviceStamps().size());
}

void BM_DateFromRFC3339String(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(readAll(engineRead));
  state.SetItemsProcessed(state.iterations() * serviceStamps().size());
}

// What every stamp would cost without the fast reader: the pattern engine alone.
void BM_PatternEngineOnly(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(readAll(patternRead));
  state.SetItemsProcessed(state.iterations() * serviceStamps().size());
}

// Both readers must agree before their speeds mean anything.
bool readersAgree() {
  return readAll(floorRead) == readAll(engineRead);
}

}  // namespace

BENCHMARK(BM_PatternEngineOnly);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!readersAgree()) {
    std::fprintf(stderr, "dateFromRFC3339String and the floor read different instants\n");
    return 1;
  }
  quillo::bench::registerPair("RFC3339", {"engine", BM_DateFromRFC3339String},
                              {"fromChars", BM_FloorFromChars},
                              {.repetitions = 5, .unit = benchmark::kMicrosecond});
  quillo::bench::SampleReporter samples;
  benchmark::RunSpecifiedBenchmarks(&samples);
  quillo::bench::GoalTable table("bench_dates");
  table.ratioAtMost("RFC 3339 time stamp reading vs std::from_chars fixed-format reading",
                    samples.pairedRatio("RFC3339"), 2.0);
  table.addFailures(samples.errors());
  table.publish();
  benchmark::Shutdown();
  return 0;
}
