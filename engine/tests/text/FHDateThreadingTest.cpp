// The readers and writers share two formatters and one calendar, each behind its own lock:
// eight threads at once must get exactly what one thread gets.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "FHDateTestSupport.h"
#include "fhapi/FHCalendar.h"

namespace {

// One round of every shared operation; the texts it gives, in order.
std::vector<std::string> oneRound(int salt) {
  static const char* stamps[] = {
      "2013-05-07T10:20:30Z",
      "2013-05-07T12:20:30+02:00",
      "2013-05-07T10:20:30.250Z",
      "2013-05-07T10:20:30",
      "2013-05-07",
      "2013-05-07T10:20:30.25+01:00",
      "2013-05-07T10:20:30Z\xc3\xa9",
      "not a date",
  };
  std::vector<std::string> out;
  auto text = [&](const std::optional<std::string>& s) { out.push_back(s.value_or("(none)")); };
  auto date = [&](const std::optional<FHDate>& d) {
    out.push_back(d ? d->description() : "(none)");
  };
  for (const char* stamp : stamps) {
    auto read = FHDateFormatter::dateFromRFC3339String(stamp);
    date(read);
    if (!read) continue;
    FHDate shifted = read->dateByAddingTimeInterval(3600.0 * salt);
    text(FHDateFormatter::stringFromDate(shifted));
    text(FHDateFormatter::ISO8601StringFromUTCDate(shifted));
    text(FHDateFormatter::rfc3339stringFromDate(shifted, salt % 2 == 0));
    text(FHDateFormatter::stringFromDate(shifted, FHDateFormatterMediumStyle,
                                         FHDateFormatterShortStyle, salt % 3 == 0));
    out.push_back(shifted.relativeDayDescriptionForTimeZone(salt % 2, salt % 3));
    date(FHCalendar::resetDateToMidnight(shifted, kFHGregorianCalendarIdentifier));
    out.push_back(std::to_string(FHDate::daysBetweenDates(*read, shifted)));
  }
  date(FHDateFormatter::dateFromString("2013-05-07"));
  date(FHDateFormatter::dateFromString("2013-5-7T10:00", true));
  return out;
}

}  // namespace

TEST_F(FHDateTest, EightThreadsGetWhatOneThreadGets) {
  placeIn("Europe/Berlin", utcDate(2013, 5, 7, 10, 20, 30));
  constexpr int kThreads = 8;
  constexpr int kRounds = 60;
  std::vector<std::vector<std::string>> expected;
  for (int salt = 0; salt < kThreads; ++salt) expected.push_back(oneRound(salt));
  // Every round reports its unreadable stamps; count what the threads must add.
  const size_t reportsPerRound = reports_.reports().size() / kThreads;

  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &expected, &mismatches] {
      for (int round = 0; round < kRounds; ++round) {
        // Threads drop the shared formatters now and then, as the host may at any time.
        if (round % 17 == t) FHDateFormatter::invalidateCachedDateFormatters();
        if (oneRound(t) != expected[t]) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
  EXPECT_EQ(reports_.reports().size(), reportsPerRound * kThreads * (1 + kRounds));
}
