// Due days are floating days: the same dates in every time zone; only "today" moves with the
// zone. The two zones furthest apart (UTC+14 and UTC-11) never share a date.
#include <time.h>

#include "QuilloTestSupport.h"

namespace {

using QuilloTimeZonesTest = QuilloProgramTest;

// The local date of now in `zone`, as glibc (not the engine) computes it, `days` ahead.
std::string localDate(const char* zone, int days) {
  const char* previous = getenv("TZ");
  std::string saved = previous ? previous : "";
  setenv("TZ", zone, 1);
  tzset();
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  local.tm_mday += days;
  local.tm_hour = 12;  // clear of any daylight-saving hour
  mktime(&local);
  char text[16];
  strftime(text, sizeof text, "%Y-%m-%d", &local);
  if (previous)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  return text;
}

TEST_F(QuilloTimeZonesTest, TodayHoldsTheSameFloatingDaysInKiritimatiAndPagoPago) {
  // Days around both zones' today, written as dates so they mean the same everywhere.
  std::vector<std::string> days;
  for (int offset = -3; offset <= 3; ++offset)
    days.push_back(localDate("Pacific/Pago_Pago", offset));
  for (int offset = -1; offset <= 2; ++offset)
    days.push_back(localDate("Pacific/Kiritimati", offset));
  for (const auto& day : days) made({"add", "due " + day, "--due", day});

  for (const char* zone : {"Pacific/Kiritimati", "Pacific/Pago_Pago"}) {
    extraEnvironment_["TZ"] = zone;
    std::string today;
    boost::json::value tasks;
    // Asked twice should the zone's midnight pass while quillo runs.
    for (int attempt = 0; attempt < 2; ++attempt) {
      today = localDate(zone, 0);
      tasks = json({"tasks", "--smart", "today"});
      if (localDate(zone, 0) == today) break;
    }
    std::set<std::string> expected, shown;
    for (const auto& day : days)
      if (day <= today) expected.insert(day);
    for (const auto& task : tasks.as_array()) {
      const std::string due(task.at("due").as_string());
      // A task keeps its date in every zone: its title says which it was given.
      EXPECT_EQ("due " + due, std::string(task.at("title").as_string())) << zone;
      shown.insert(due);
    }
    EXPECT_EQ(shown, expected) << zone << ", today " << today;
    // And the human table calls that zone's today "today".
    auto table = run({"tasks", "--smart", "today"});
    EXPECT_NE(table.out.find("due " + today + "  today"), std::string::npos) << zone << "\n"
                                                                             << table.out;
  }
}

}  // namespace
