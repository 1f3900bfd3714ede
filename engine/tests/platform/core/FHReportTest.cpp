/*
 * Checks the texts that the assertion and log macros report, that a throwing sink does not disturb
 * the caller, and that string lookup falls back to the key. Reports travel from a macro through
 * one global sink, which FHReportCollector installs and removes; the string lookup is a similar
 * global hook. Each test therefore leaves its hook cleared for the next one.
 */
#include "platform/FHReport.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "FHTemporaryHome.h"
#include "fhapi/FHStringTable.h"

namespace {

// The macros sit in a named function because the test looks for that name in the report's reason.
void reportFromHere(int which) {
  switch (which) {
    case 0:
      FH_ASSERT(1 + 1 == 2, "1 + 1 == 2", "never reported");
      break;
    case 1:
      // The text in parentheses in the report is the second argument, not the expression that was
      // tested.
      FH_ASSERT(1 + 1 == 3, "[NSThread isMainThread]", "FHAPI must be used on the main thread.");
      break;
    case 2:
      FH_ALOG("Invalid environment");
      break;
    case 3:
      FH_ELOG("enqueueRequest failed", "NSInvalidArgumentException", "(null)");
      break;
  }
}

TEST(FHReportTest, ReportTextsAndSignature) {
  struct Case {
    int which;
    const char* expected;  // nullptr: no report
  };
  const Case cases[] = {
      {0, nullptr},
      {1, "ALog: ([NSThread isMainThread]), FHAPI must be used on the main thread."},
      {2, "ALog: Invalid environment"},
      {3, "ELog: enqueueRequest failed NSInvalidArgumentException (null)"},
  };
  for (const auto& c : cases) {
    // A new collector per case starts empty, so a report from an earlier case cannot be counted
    // here.
    FHReportCollector reports;
    reportFromHere(c.which);
    auto all = reports.reports();
    if (!c.expected) {
      EXPECT_TRUE(all.empty()) << c.which;
      continue;
    }
    ASSERT_EQ(all.size(), 1u) << c.which;
    EXPECT_EQ(all[0].name, c.expected);
    EXPECT_NE(all[0].reason.find("reportFromHere"), std::string::npos) << all[0].reason;
  }
}

TEST(FHReportTest, ReportsNeverThrowToTheCaller) {
  FHSetExceptionSink([](const FHException&) { throw std::runtime_error("host logger broke"); });
  EXPECT_NO_THROW(FH_ALOG("still fine"));
  EXPECT_NO_THROW(FH_ELOG("still fine", "a", "b"));
  FHSetExceptionSink(nullptr);
  EXPECT_NO_THROW(FH_ALOG("dropped without a sink"));
}

TEST(FHStringTableTest, MissingOrFailingEntriesShowTheKey) {
  struct Case {
    const char* key;
    const char* expected;
  };
  FHSetStringLookup([](const std::string& key) -> std::optional<std::string> {
    if (key == "button_ok") return "OK";
    // A lookup that throws must look the same to the caller as one that finds nothing: both show
    // the key.
    if (key == "label_broken") throw std::runtime_error("table damaged");
    return std::nullopt;
  });
  const Case cases[] = {
      {"button_ok", "OK"},
      {"label_unknown", "label_unknown"},
      {"label_broken", "label_broken"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FHLocalizedString(c.key), c.expected) << c.key;
  FHSetStringLookup(nullptr);
  EXPECT_EQ(FHLocalizedString("button_ok"), "button_ok");
}

}  // namespace
