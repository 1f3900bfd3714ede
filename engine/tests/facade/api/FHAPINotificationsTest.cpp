// Notifications, sheets, URL opening and the resource folder.
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "facade/FHResources.h"
#include "facade/api/FHFacadeTestSupport.h"

namespace {

// Checks that notifications reach their observers later and on the main thread, with the sender,
// payload or dictionary they were posted with. A recorder is registered before the posting, the
// main queue is drained, and then the recorded entries are compared. The UI tests replace the
// shared factory's makers and its URL opener with recording ones, so sheets and opened addresses
// can be inspected without a real interface. The last tests look up the resource folder, first in
// a temporary directory tree and then for the running library.
struct PostCase {
  const char* name;
  std::function<void()> post;
  const void* object;
  std::optional<FHValue> value;  // the FHValue payload expected, if any
};

// A marker whose address is a sender.
const int kSender = 0;

}  // namespace

TEST_F(FHFacadeTest, EveryNotificationIsPostedLaterOnTheMainThreadWithItsObject) {
  // The names are written out as strings and not taken from the constants, so a constant whose
  // text changes fails here. Rows with a sender expect its address; rows with a value expect it as
  // the payload and no sender.
  const PostCase cases[] = {
      {"FHAPINotificationUserLogin",
       [] { FHAPINotifications::postNotificationUserLoginWithSender(&kSender); },
       &kSender,
       {}},
      {"FHNotificationUserWillLogout",
       [] { FHAPINotifications::postNotificationUserWillLogoutWithSender(nullptr); },
       nullptr,
       {}},
      {"FHNotificationUserDidLogout",
       [] { FHAPINotifications::postNotificationUserDidLogoutWithSender(nullptr); },
       nullptr,
       {}},
      {"FHNotificationSessionTimout",
       [] { FHAPINotifications::postNotificationSessionTimoutWithSender(nullptr); },
       nullptr,
       {}},
      {"FHAPINotificationConnectionStatusChange",
       [] { FHAPINotifications::postConnectionStatusNotificationWithSender(true); }, nullptr,
       FHValue(true)},
      {"FHAPINotificationSettingsModified",
       [] { FHAPINotifications::postAPISettingsModifiedWithSender(nullptr); },
       nullptr,
       {}},
      {"FHAPINotificationServiceCreated",
       [] { FHAPINotifications::postAPIServiceCreatedWithSender(kFHAPIServiceInsertedIntoMOC); },
       nullptr, FHValue("kFHAPIServiceInsertedIntoMOC")},
      {"FHAPINotificationCoreDataContextWasReset",
       [] { FHAPINotifications::postNotificationCoreDataContextWasResetWithSender(&kSender); },
       &kSender,
       {}},
      {"FHAPINotificationSoftRateLimitChanged",
       [] { FHAPINotifications::postNotificationSoftRateLimitChangedWithNewRateLimit(60.0); },
       nullptr, FHValue(60.0)},
      {"FHNotificationAPIRequestEnqueuedKey",
       [] { FHAPINotifications::postAPIRequestEnqueuedWithSender(&kSender); },
       &kSender,
       {}},
  };
  for (const auto& c : cases) {
    // Each round listens to one name with a fresh recorder, so its count starts at zero and
    // entries of earlier rows cannot mix in.
    FHNotificationRecorder recorder({c.name});
    c.post();
    // Delivery inside the call would run observers on the poster's stack and thread, so nothing
    // may arrive before the queue is drained.
    EXPECT_EQ(recorder.count(), 0u) << c.name << " must not be delivered inside the call";
    FHDrainMainQueue();
    auto seen = recorder.seen();
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0].object, c.object) << c.name;
    EXPECT_TRUE(seen[0].onMainThread) << c.name;
    EXPECT_TRUE(seen[0].userInfo.empty()) << c.name;
    // The result is null both for an empty payload and for one of another type, so rows without a
    // value also accept a payload that is not an FHValue.
    const auto* value = std::any_cast<FHValue>(&seen[0].payload);
    EXPECT_EQ(value != nullptr, c.value.has_value()) << c.name;
    if (value && c.value) {
      EXPECT_EQ(*value, *c.value) << c.name;
    }
  }
}

// An absent argument stands for a deleted service: the notification still goes out once, but its
// payload is empty.
TEST_F(FHFacadeTest, DeletedServiceIsAnnouncedWithoutObject) {
  FHNotificationRecorder recorder({FHAPINotificationServiceCreated});
  FHAPINotifications::postAPIServiceCreatedWithSender(std::nullopt);
  FHDrainMainQueue();
  ASSERT_EQ(recorder.count(), 1u);
  EXPECT_FALSE(recorder.seen()[0].payload.has_value());
}

TEST_F(FHFacadeTest, SessionTimeOutNotificationKeepsItsRequestAlive) {
  FHNotificationRecorder recorder({FHAPINotificationSessionTimedOut});
  // Only the address is kept here, for comparing later; it does not keep the request alive.
  const void* sender = nullptr;
  {
    // The local pointer ends with this block, before the notification is delivered. The request
    // therefore has to survive through the pointer in the payload, which is checked below.
    auto request = FHRequest::requestWithPath("me");
    sender = request.get();
    FHAPINotifications::postNotificationSessionTimoutWithSender(request);
  }
  FHDrainMainQueue();
  auto seen = recorder.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].object, sender);
  const auto* request = std::any_cast<FHRequestPtr>(&seen[0].payload);
  ASSERT_TRUE(request && *request);
  EXPECT_EQ(request->get(), sender);
}

// The three arguments arrive in the user info under their own keys, with class names and object
// IDs wrapped as arrays of values.
TEST_F(FHFacadeTest, ModifiedObjectsAreAnnouncedAsADictionary) {
  FHNotificationRecorder recorder({FHNotificationAPIModifiedObjectIDsKey});
  FHAPINotifications::postAPIModifiedClasses({"Task", "TaskList"}, {FHURI{"fhstore://s/Task/p1"}},
                                             false);
  FHDrainMainQueue();
  auto seen = recorder.seen();
  ASSERT_EQ(seen.size(), 1u);
  const auto& info = seen[0].userInfo;
  // A missing key makes at() throw, which fails the test as well.
  EXPECT_EQ(info.at("classes"), FHValue(FHValue::Array{FHValue("Task"), FHValue("TaskList")}));
  EXPECT_EQ(info.at("objectIDs"), FHValue(FHValue::Array{FHValue(FHURI{"fhstore://s/Task/p1"})}));
  EXPECT_EQ(info.at("triggeredOnClient"), FHValue(false));
}

TEST_F(FHFacadeTest, NotificationsPostedOnOtherThreadsArriveOnTheMainThreadInOrder) {
  FHNotificationRecorder recorder({FHAPINotificationSoftRateLimitChanged});
  // The thread is joined before the main loop turns, so all three postings are already waiting
  // when delivery begins and their order can be checked.
  std::thread([] {
    for (int i = 1; i <= 3; ++i)
      FHAPINotifications::postNotificationSoftRateLimitChangedWithNewRateLimit(i);
  }).join();
  // The wait has a limit, so a lost notification fails the test instead of hanging it. The
  // assertion also protects the three index accesses below.
  ASSERT_TRUE(FHRunLoop::runUntil([&] { return recorder.count() == 3; }, 10));
  auto seen = recorder.seen();
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(seen[i].onMainThread);
    // Delays 1, 2 and 3 were posted in turn, so entry 0 must hold 1.0 and entry 2 must hold 3.0.
    EXPECT_EQ(std::any_cast<FHValue>(seen[i].payload).doubleValue(), i + 1.0);
  }
}

// The sheet has a dismiss button and no confirm button. Without a title it falls back to a fixed
// text, so the user never faces an empty sheet.
TEST_F(FHFacadeTest, MessageSheetShowsItsTitleAndADismissButton) {
  struct Case {
    std::optional<std::string> title;
    bool withAction;
    const char* expectedTitle;
  };
  const Case cases[] = {
      {std::string("Saved"), false, "Saved"},
      {std::nullopt, false, "Undefined Error"},
      {std::string("Gone"), true, "Gone"},
  };
  for (const auto& c : cases) {
    sheets.clear();
    int actions = 0;
    // Both ways of calling are covered, since the action may be left out.
    if (c.withAction) {
      FHUIFactory::shared().showActionSheetWithTitle(c.title, [&] { ++actions; });
    } else {
      FHUIFactory::shared().showActionSheetWithTitle(c.title);
    }
    ASSERT_EQ(sheets.size(), 1u);
    const auto& sheet = *sheets[0];
    EXPECT_EQ(sheet.title, c.expectedTitle);
    EXPECT_EQ(sheet.cancelTitle, FHText("button_dismiss"));
    EXPECT_FALSE(sheet.confirmTitle);
    EXPECT_EQ(sheet.shown, 1);
    // Without an action the cancel handler stays empty, and pressing the button must still work;
    // with one, it runs exactly once.
    EXPECT_EQ(static_cast<bool>(sheet.cancelAction), c.withAction);
    sheets[0]->pressCancel();
    EXPECT_EQ(actions, c.withAction ? 1 : 0);
  }
}

// A missing factory is an allowed state: the makers return null, and showing a message does
// nothing instead of failing.
TEST_F(FHFacadeTest, WithoutFactoriesNothingIsMadeOrShown) {
  FHUIFactory::shared().setActionSheetFactory(nullptr);
  EXPECT_EQ(FHUIFactory::shared().actionSheet(), nullptr);
  EXPECT_EQ(FHUIFactory::shared().progressHUD(), nullptr);
  FHUIFactory::shared().showActionSheetWithTitle(std::string("nobody sees this"));
  EXPECT_TRUE(sheets.empty());

  struct TestHUD : FHProgressHUD {
    void show() override {}
    void hide() override {}
  };
  FHUIFactory::shared().setProgressHUDFactory([] { return std::make_shared<TestHUD>(); });
  // Both pointers live until the comparison is finished, so two different objects cannot share an
  // address by reuse.
  EXPECT_NE(FHUIFactory::shared().progressHUD(), FHUIFactory::shared().progressHUD())
      << "each call makes a new indicator";
  // The factory object is shared by the whole process, so the test's maker is taken out again.
  FHUIFactory::shared().setProgressHUDFactory(nullptr);
}

// Only http and https addresses get through, and the scheme may be in capitals. Other schemes, a
// leading option, a space, a line break and an empty string are refused.
TEST_F(FHFacadeTest, OnlyWebAddressesAreHandedToTheOpener) {
  struct Case {
    const char* url;
    bool opened;
  };
  const Case cases[] = {
      {"https://example.com/quillo", true}, {"HTTP://example.com", true},
      {"file:///etc/passwd", false},        {"javascript:alert(1)", false},
      {"-n https://example.com", false},    {"https://exa mple.com", false},
      {"https://example.com/\nrm", false},  {"", false},
  };
  std::vector<std::string> opened;
  FHUIFactory::shared().setURLOpener([&](const std::string& url) {
    opened.push_back(url);
    return true;
  });
  for (const auto& c : cases) {
    size_t before = opened.size();
    // Counts are compared before and after the call, because both lists grow over the rows. A
    // refused address adds one report and no opening; an accepted one does the reverse.
    size_t reportsBefore = reportNames().size();
    EXPECT_EQ(FHUIFactory::shared().openURL(c.url), c.opened) << c.url;
    EXPECT_EQ(opened.size() - before, c.opened ? 1u : 0u) << c.url;
    EXPECT_EQ(reportNames().size() - reportsBefore, c.opened ? 0u : 1u) << c.url;
  }
}

// The folder is searched relative to the library's path, and the configured folder is used only if
// nothing is found there and it exists.
TEST(FHResourceFolderTest, FolderBesideTheLibraryIsFound) {
  FHTemporaryHome home;
  auto root = home.root();
  // Only directories are made. The library files named in the table do not exist, so the lookup
  // has to work from the path alone.
  std::filesystem::create_directories(root / "usr/lib/x86_64-linux-gnu");
  std::filesystem::create_directories(root / "opt/lib");
  std::filesystem::create_directories(root / "opt/share/fhapiengine");
  std::filesystem::create_directories(root / "usr/share/fhapiengine");
  std::filesystem::create_directories(root / "configured");
  std::filesystem::create_directories(root / "bare/lib");
  struct Case {
    std::filesystem::path library;
    std::filesystem::path configured;
    std::optional<std::filesystem::path> expected;
  };
  // From opt/lib the share folder is one level up, and from the deeper usr/lib directory it is
  // two. The bare tree has no share folder: there the configured one is taken, and a missing one
  // gives no result.
  const Case cases[] = {
      {root / "opt/lib/libfhapiengine.so.0", "", root / "opt/share/fhapiengine"},
      {root / "usr/lib/x86_64-linux-gnu/libfhapiengine.so.0", "", root / "usr/share/fhapiengine"},
      {root / "bare/lib/libfhapiengine.so.0", root / "configured", root / "configured"},
      {root / "bare/lib/libfhapiengine.so.0", root / "missing", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = FHResourceFolderForLibrary(c.library, c.configured);
    ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.library;
    if (found) {
      // Both sides are resolved first, so a result that contains ".." or a symbolic link still
      // counts as the same folder.
      EXPECT_EQ(std::filesystem::canonical(*found), std::filesystem::canonical(*c.expected))
          << c.library;
    }
  }
}

TEST(FHResourceFolderTest, FrameworkBundleIsFoundOnceAndKept) {
  auto first = FHBundle::frameworkBundle();
  EXPECT_EQ(FHBundle::frameworkBundle(), first);
  // The folder may be absent where the tests run, so only a folder that was found is checked. Two
  // empty results count as equal above.
  if (first) {
    EXPECT_TRUE(std::filesystem::is_directory(*first));
  }
}
