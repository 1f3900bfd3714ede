/*
 * Checks the app configuration singleton against a real store file and data folder under a
 * temporary home. Product values, API environment, device identifier, push token, sync date and
 * store type go in through static setters and are read back, often after the store is reloaded
 * from disk. Failures surface in two separate ways: missing or invalid settings as collected
 * reports, folder problems as errors handed to the presenter. Tables of cases share one singleton,
 * so a round resets the state it depends on before it checks anything.
 */
#include "fhapi/FHAppConfig.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "FHTemporaryHome.h"
#include "fhapi/FHClock.h"
#include "platform/FHUUID.h"
#include "platform/FHUserDefaults.h"

namespace {

// Collects presented errors in `presented` and logged assertions in `reports`. The members are
// built before SetUp() and outlive TearDown(), so the presenter can use them for the whole test.
class FHAppConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FHAppConfig::setErrorPresenter(
        [this](const FHPresentableError& error) { presented.push_back(error); });
  }
  // The presenter holds `this`, so it must be gone before the fixture is destroyed; the clock is
  // process-wide too and would leak a fixed time into the next test.
  void TearDown() override {
    FHAppConfig::setErrorPresenter(nullptr);
    FHClock::setCurrent(nullptr);
  }

  // Tests about a missing product leave this call out.
  void setProduct() { FHAppConfig::setProduct("Quillo", "3.1", "abc123", "https://store/app"); }

  FHTemporaryHome home;
  FHReportCollector reports;
  std::vector<FHPresentableError> presented;
};

TEST_F(FHAppConfigTest, ProductValuesAreHeldOnTheSingleton) {
  setProduct();
  EXPECT_EQ(FHAppConfig::productName(), "Quillo");
  EXPECT_EQ(FHAppConfig::productVersion(), "3.1");
  EXPECT_EQ(FHAppConfig::productGitHash(), "abc123");
  EXPECT_EQ(FHAppConfig::appStoreURL(), "https://store/app");
  EXPECT_EQ(FHAppConfig::shared().productNameValue(), "Quillo");
  EXPECT_FALSE(FHAppConfig::shared().logNetworkRequests());
  FHAppConfig::shared().setLogNetworkRequests(true);
  EXPECT_TRUE(FHAppConfig::shared().logNetworkRequests());
  EXPECT_TRUE(reports.reports().empty());
}

// Runs without setProduct(). Each getter must return nothing and file exactly one report; clearing
// the reports at the start of a round keeps the previous getter's report out of the comparison.
TEST_F(FHAppConfigTest, MissingProductValuesAreReportedAndNothing) {
  struct Case {
    std::optional<std::string> (*read)();
    const char* report;
  };
  const Case cases[] = {
      {FHAppConfig::productName,
       "ALog: ([FHAppConfig shared].productName), Product name required."},
      {FHAppConfig::productVersion,
       "ALog: ([FHAppConfig shared].productVersion), Product version required."},
      {FHAppConfig::productGitHash,
       "ALog: ([FHAppConfig shared].productGitHash), Product GIT hash required."},
  };
  for (const auto& c : cases) {
    reports.clear();
    EXPECT_EQ(c.read(), std::nullopt);
    EXPECT_EQ(reports.names(), std::vector<std::string>{c.report});
  }
  reports.clear();
  EXPECT_EQ(FHAppConfig::appStoreURL(), std::nullopt);
  EXPECT_TRUE(reports.reports().empty());  // no check for the store URL
}

// A missing number and a stored 0 count alike as "not chosen" and read as 2. A default fills in
// only for those two, so 4 replaces 0 but 1 leaves a stored 3 alone, whereas setting the current
// environment replaces whatever is there.
TEST_F(FHAppConfigTest, EnvironmentChoice) {
  struct Case {
    const char* label;
    std::optional<int> stored;  // nullopt: nothing stored
    void (*change)();
    int expectedEnvironment;
  };
  const Case cases[] = {
      {"nothing stored gives Beta", std::nullopt, [] {}, 2},
      {"0 stored gives Beta", 0, [] {}, 2},
      {"default on empty store", std::nullopt, [] { FHAppConfig::setDefaultAPIEnvironment(1); }, 1},
      {"default over 0", 0, [] { FHAppConfig::setDefaultAPIEnvironment(4); }, 4},
      {"default leaves a stored 3", 3, [] { FHAppConfig::setDefaultAPIEnvironment(1); }, 3},
      {"current replaces", 3, [] { FHAppConfig::setCurrentAPIEnvironment(1); }, 1},
  };
  for (const auto& c : cases) {
    // Writing nothing removes the key, so a round does not inherit the number left by the one
    // before.
    FHAppConfig::setValue(c.stored ? std::optional<FHValue>(FHValue(*c.stored)) : std::nullopt,
                          kFHAppConfigEnvironmentKey);
    c.change();
    EXPECT_EQ(FHAppConfig::currentAPIEnvironment(), c.expectedEnvironment) << c.label;
  }
  FHAppConfig::setValue(std::nullopt, kFHAppConfigEnvironmentKey);
  EXPECT_EQ(FHAppConfig::nameForAPIEnvironment(FHAppConfig::currentAPIEnvironment()), "Beta");
  EXPECT_TRUE(reports.reports().empty());
}

TEST_F(FHAppConfigTest, EnvironmentNamesAndBaseURLs) {
  // An override inherited from the shell would replace the built-in local address compared at the
  // end of this test.
  unsetenv("kFHAPIEnvironmentLocalURL");
  struct Case {
    int environment;
    std::optional<std::string> name;
    bool https;
  };
  const Case cases[] = {
      {1, "Production", true},   {2, "Beta", true},        {3, "Master", false},
      {4, "Local", false},       {0, std::nullopt, false}, {5, std::nullopt, false},
      {-1, std::nullopt, false},
  };
  for (const auto& c : cases) {
    reports.clear();
    EXPECT_EQ(FHAppConfig::nameForAPIEnvironment(c.environment), c.name) << c.environment;
    // A known number is silent; an unknown one files a single report and skips the URL checks.
    EXPECT_EQ(reports.names().size(), c.name ? 0u : 1u) << c.environment;
    if (!c.name) {
      EXPECT_EQ(reports.names()[0], "ALog: Invalid environment");
      continue;
    }
    FHAppConfig::setCurrentAPIEnvironment(c.environment);
    auto url = FHAppConfig::urlForCurrentAPIEnvironment();
    ASSERT_TRUE(url) << c.environment;
    // rfind() with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(url->rfind(c.https ? "https://" : "http://", 0), 0u) << *url;
    EXPECT_NE(url->back(), '/') << *url;
    EXPECT_EQ(url, FHAppConfig::baseURLForAPIEnvironment(c.environment));
    EXPECT_TRUE(reports.reports().empty()) << c.environment;
  }
  // A stored number outside the table has no URL.
  reports.clear();
  // The setter stores 5 without complaint; the number is judged when the URL is asked for. The
  // reports are compared before the direct lookup below, so the single entry belongs to this call.
  FHAppConfig::setCurrentAPIEnvironment(5);
  EXPECT_EQ(FHAppConfig::urlForCurrentAPIEnvironment(), std::nullopt);
  EXPECT_EQ(reports.names(), std::vector<std::string>{"ALog: Invalid environment"});
  EXPECT_EQ(FHAppConfig::baseURLForAPIEnvironment(5), std::nullopt);
  EXPECT_EQ(kFHAPIEnvironmentLocalURL(), "http://127.0.0.1:8080");
}

TEST_F(FHAppConfigTest, BaseURLsAreOverriddenByTheEnvironmentVariableOfTheirName) {
  struct Case {
    const char* variable;
    std::string (*url)();
    const char* value;
    const char* expected;
  };
  const Case cases[] = {
      {"kFHAPIEnvironmentProductionURL", kFHAPIEnvironmentProductionURL, "https://p.test",
       "https://p.test"},
      {"kFHAPIEnvironmentBetaURL", kFHAPIEnvironmentBetaURL, "https://b.test/", "https://b.test"},
      {"kFHAPIEnvironmentMasterURL", kFHAPIEnvironmentMasterURL, "http://m.test", "http://m.test"},
      {"kFHAPIEnvironmentLocalURL", kFHAPIEnvironmentLocalURL, "http://127.0.0.1:9",
       "http://127.0.0.1:9"},
  };
  for (const auto& c : cases) {
    std::string before = c.url();
    setenv(c.variable, c.value, 1);
    EXPECT_EQ(c.url(), c.expected) << c.variable;
    setenv(c.variable, "", 1);
    EXPECT_EQ(c.url(), before) << c.variable << " empty";
    // Environment variables belong to the process, so one left set would change the URLs seen by
    // later tests.
    unsetenv(c.variable);
  }
  // The override must also reach callers that go through the current environment, not just the URL
  // function itself.
  setenv("kFHAPIEnvironmentLocalURL", "http://127.0.0.1:4567", 1);
  FHAppConfig::setCurrentAPIEnvironment(FHAPIEnvironmentLocal);
  EXPECT_EQ(FHAppConfig::urlForCurrentAPIEnvironment(), "http://127.0.0.1:4567");
  unsetenv("kFHAPIEnvironmentLocalURL");
}

TEST_F(FHAppConfigTest, ValuesAreWrittenThroughAndNothingRemovesTheKey) {
  setProduct();
  FHAppConfig::setValue(FHValue("marker"), "kFHAPIBatchLastOpaqueTimeStamps");
  auto file = FHUserDefaults::standardPath("Quillo");
  // A second FHUserDefaults opened on the same path sees only what has reached the file, so this
  // fails if the write stayed in memory.
  EXPECT_EQ(FHUserDefaults(file).stringForKey("kFHAPIBatchLastOpaqueTimeStamps"), "marker");
  EXPECT_EQ(FHAppConfig::valueForKey("kFHAPIBatchLastOpaqueTimeStamps"), FHValue("marker"));
  FHAppConfig::setValue(std::nullopt, "kFHAPIBatchLastOpaqueTimeStamps");
  EXPECT_EQ(FHAppConfig::valueForKey("kFHAPIBatchLastOpaqueTimeStamps"), std::nullopt);
  EXPECT_FALSE(FHUserDefaults(file).objectForKey("kFHAPIBatchLastOpaqueTimeStamps"));
}

// Any write will do to bring the store file into being; the folder it lands in is named after the
// product.
TEST_F(FHAppConfigTest, StoreLivesInTheProductsConfigFolder) {
  FHAppConfig::setProduct("QuilloBeta", "1", "h", "u");
  FHAppConfig::setSimulateErrors(true);
  EXPECT_TRUE(std::filesystem::exists(home.config() / "QuilloBeta" / "UserDefaults.plist"));
}

// The minute is the number of whole minutes since 1970, and an error is due when it is odd: 90 /
// 60 gives 1, so yes; 120 / 60 gives 2, so no. 119.999 still belongs to minute 1. With simulation
// off the answer is no in odd and even minutes alike.
TEST_F(FHAppConfigTest, OddMinuteSimulation) {
  auto clock = std::make_shared<FHManualClock>();
  FHClock::setCurrent(clock);
  struct Case {
    bool simulate;
    double secondsSince1970;
    bool expected;
  };
  const Case cases[] = {
      {true, 90, true},    // 00:01:30
      {true, 120, false},  // 00:02:00
      {true, 60, true},    // the first second of minute 1
      {true, 119.999, true},     {true, 0, false},   {true, 1.7e9 + 60, false},  // minute 28333334
      {true, 1.7e9 + 120, true}, {false, 90, false}, {false, 120, false},
  };
  for (const auto& c : cases) {
    FHAppConfig::setSimulateErrors(c.simulate);
    clock->setNow(FHDate::dateWithTimeIntervalSince1970(c.secondsSince1970));
    EXPECT_EQ(FHAppConfig::simulateErrors(), c.simulate);
    EXPECT_EQ(FHAppConfig::shouldSimulateOddMinuteErrorNow(), c.expected)
        << c.simulate << " at " << c.secondsSince1970;
  }
}

// The first call makes the identifier and stores it under its key; later calls return the stored
// one. Reloading from the file stands in for a restart, and only removing the key leads to a
// different identifier.
TEST_F(FHAppConfigTest, DeviceIdentifierIsMadeOnceAndSurvivesARestart) {
  setProduct();
  std::string first = FHAppConfig::uniqueDeviceIdentifier();
  EXPECT_TRUE(FHIsCanonicalUUIDString(first)) << first;
  EXPECT_EQ(FHAppConfig::uniqueDeviceIdentifier(), first);
  EXPECT_EQ(FHAppConfig::valueForKey(kFHAppConfigUniqueDeviceIdentifierKey), FHValue(first));
  // A restart reads the store file again.
  auto file = FHUserDefaults::standardPath("Quillo");
  FHUserDefaults::standard().reloadFromPath(file);
  EXPECT_EQ(FHAppConfig::uniqueDeviceIdentifier(), first);
  // Clearing the store makes a new one.
  FHAppConfig::setValue(std::nullopt, kFHAppConfigUniqueDeviceIdentifierKey);
  EXPECT_NE(FHAppConfig::uniqueDeviceIdentifier(), first);
}

// No identifier exists when the threads start, so they compete to create it. One distinct string
// among the eight results means that they all received the same one.
TEST_F(FHAppConfigTest, FirstDeviceIdentifierIsTheSameForConcurrentCallers) {
  setProduct();
  // Sized in advance so that each thread writes its own element and needs no lock; `t` is captured
  // by value because the loop goes on changing it.
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&seen, t] { seen[t] = FHAppConfig::uniqueDeviceIdentifier(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u);
}

TEST_F(FHAppConfigTest, PushTokenAndLastSyncDateRoundTrip) {
  setProduct();
  EXPECT_EQ(FHAppConfig::devicePushToken(), std::nullopt);
  EXPECT_EQ(FHAppConfig::lastSuccessfulSyncDate(), std::nullopt);
  FHValue token(FHBytes{0xde, 0xad, 0xbe, 0xef});
  // The half second shows that fractions survive the store; 1.7e9 + 0.5 is exact in a double, so
  // plain equality is enough.
  FHDate synced = FHDate::dateWithTimeIntervalSince1970(1.7e9 + 0.5);
  FHAppConfig::setDevicePushToken(token);
  FHAppConfig::setLastSuccessfulSyncDate(synced);
  // Drops what is held in memory, so the two comparisons below test what was written to the file.
  FHUserDefaults::standard().reloadFromPath(FHUserDefaults::standardPath("Quillo"));
  EXPECT_EQ(FHAppConfig::devicePushToken(), token);
  EXPECT_EQ(FHAppConfig::lastSuccessfulSyncDate(), synced);
  FHAppConfig::setDevicePushToken(std::nullopt);
  FHAppConfig::setLastSuccessfulSyncDate(std::nullopt);
  EXPECT_EQ(FHAppConfig::devicePushToken(), std::nullopt);
  EXPECT_EQ(FHAppConfig::lastSuccessfulSyncDate(), std::nullopt);
  // A value of another kind under the date key reads as no date.
  FHAppConfig::setValue(FHValue("yesterday"), kFHAppConfigLastSuccessfulSyncDateKey);
  EXPECT_EQ(FHAppConfig::lastSuccessfulSyncDate(), std::nullopt);
}

// Order matters here: the raw value is empty until persistentStoreType() is first called, and that
// call stores the default it returns.
TEST_F(FHAppConfigTest, StoreTypeDefaultsToSQLite) {
  EXPECT_EQ(FHAppConfig::shared().persistentStoreTypeValue(), std::nullopt);
  EXPECT_EQ(FHAppConfig::persistentStoreType(), kFHSQLiteStoreType);
  EXPECT_EQ(FHAppConfig::shared().persistentStoreTypeValue(), kFHSQLiteStoreType);
  FHAppConfig::setPersistentStoreType("InMemory");
  EXPECT_EQ(FHAppConfig::persistentStoreType(), "InMemory");
}

// `prepare` receives the path of the data folder, which does not exist at that point, and builds
// the obstacle for its case. A file where the application folder belongs gives the config's own
// error; a file where its parent belongs gives the system's ENOTDIR.
TEST_F(FHAppConfigTest, ApplicationFolder) {
  struct Case {
    const char* label;
    void (*prepare)(const std::filesystem::path& data);
    bool found;
    const char* domain;  // of the presented error, nullptr: none
    long code;
  };
  const Case cases[] = {
      {"made with its parents", [](const std::filesystem::path&) {}, true, nullptr, 0},
      {"already there",
       [](const std::filesystem::path& data) {
         std::filesystem::create_directories(data / "Quillo");
       },
       true, nullptr, 0},
      {"a file in its place",
       [](const std::filesystem::path& data) {
         std::filesystem::create_directories(data);
         std::ofstream(data / "Quillo") << "not a folder";
       },
       false, kFHAppConfigErrorDomain, kFHAppConfigErrorFileInPlaceOfFolder},
      {"the data folder is a file",
       [](const std::filesystem::path& data) {
         std::filesystem::create_directories(data.parent_path());
         std::ofstream(data) << "not a folder";
       },
       false, kFHAppConfigPOSIXErrorDomain, ENOTDIR},
  };
  setProduct();
  for (const auto& c : cases) {
    // Without this, a folder made in an earlier round would still be there, and the first case
    // could not show that parents are created.
    std::filesystem::remove_all(home.data());
    presented.clear();
    c.prepare(home.data());
    auto dir = FHAppConfig::appSupportDir();
    if (c.found) {
      // ASSERT rather than EXPECT, because the next line dereferences `dir`.
      ASSERT_EQ(dir, home.data() / "Quillo") << c.label;
      EXPECT_TRUE(std::filesystem::is_directory(*dir)) << c.label;
      EXPECT_TRUE(presented.empty()) << c.label;
      continue;
    }
    EXPECT_EQ(dir, std::nullopt) << c.label;
    ASSERT_EQ(presented.size(), 1u) << c.label;
    EXPECT_EQ(presented[0].domain, c.domain) << c.label;
    EXPECT_EQ(presented[0].code, c.code) << c.label;
    // Both kinds of error must name the path concerned; the full sentence is compared only for the
    // config's own error, after the loop.
    EXPECT_NE(presented[0].localizedDescription.find((home.data() / "Quillo").string()),
              std::string::npos)
        << presented[0].localizedDescription;
  }
  std::filesystem::remove_all(home.data());
  std::filesystem::create_directories(home.data());
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // folder is requested.
  std::ofstream(home.data() / "Quillo") << "x";
  presented.clear();
  FHAppConfig::appSupportDir();
  ASSERT_EQ(presented.size(), 1u);
  EXPECT_EQ(presented[0].localizedDescription,
            "Expected a folder to store application data, found a file (" +
                (home.data() / "Quillo").string() + ").");
}

// The folder is named after the product, so without one there is no result, one report, and
// nothing created on disk, not even the data folder.
TEST_F(FHAppConfigTest, ApplicationFolderWithoutAProductIsReportedNotGuessed) {
  EXPECT_EQ(FHAppConfig::appSupportDir(), std::nullopt);
  EXPECT_EQ(
      reports.names(),
      std::vector<std::string>{"ALog: ([FHAppConfig shared].productName), Product name required."});
  EXPECT_FALSE(std::filesystem::exists(home.data()));
}

TEST_F(FHAppConfigTest, DefaultPresenterWritesToStandardErrorAndAFailingOneToo) {
  FHAppConfig::setErrorPresenter(nullptr);
  testing::internal::CaptureStderr();
  FHAppConfig::presentError({kFHAppConfigErrorDomain, 101, "Expected a folder"});
  // Throws an int, which a handler for std::exception would not catch. presentError() must still
  // return normally and write the error to standard error, as it does with no presenter.
  FHAppConfig::setErrorPresenter([](const FHPresentableError&) { throw 1; });
  FHAppConfig::presentError({kFHAppConfigErrorDomain, 101, "again"});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Quillo Error 101: Expected a folder"), std::string::npos) << err;
  EXPECT_NE(err.find("Quillo Error 101: again"), std::string::npos) << err;
}

}  // namespace
