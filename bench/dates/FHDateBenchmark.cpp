// Reading service time stamps, which every sync does about four times per task.
//
// The floor is the least any reader of these texts must do: the digits of the fixed fields read
// with std::from_chars and turned into seconds. BM_StampsAgainstFloor runs the floor and
// dateFromRFC3339String over the same texts in turns (A B A B), so the ratio it reports holds
// even while the machine drifts; the goal is a ratio within 3.
#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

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

void BM_StampsAgainstFloor(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  // Both readers must agree before their speeds mean anything.
  if (readAll(floorRead) != readAll(engineRead)) {
    state.SkipWithError("dateFromRFC3339String and the floor read different instants");
    return;
  }
  Clock::duration floorTime{}, engineTime{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(readAll(floorRead));
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(readAll(engineRead));
    auto t2 = Clock::now();
    floorTime += t1 - t0;
    engineTime += t2 - t1;
  }
  state.counters["ratio"] =
      static_cast<double>(engineTime.count()) / static_cast<double>(floorTime.count());
  state.counters["ns_per_stamp"] = benchmark::Counter(
      static_cast<double>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(engineTime).count()) /
      static_cast<double>(state.iterations() * serviceStamps().size()));
}

}  // namespace

BENCHMARK(BM_FloorFromChars);
BENCHMARK(BM_DateFromRFC3339String);
BENCHMARK(BM_PatternEngineOnly);
BENCHMARK(BM_StampsAgainstFloor)->Repetitions(3)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
