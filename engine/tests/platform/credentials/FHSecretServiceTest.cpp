// The Secret Service side: a store uses a real one (gnome-keyring on a private bus) when it
// answers, and the sealed file whenever the bus or the service is missing or mute.
#include <gtest/gtest.h>

#include <memory>

#include "FHCredentialTestSupport.h"

namespace {

using namespace fhcredtest;
using Backend = FHCredentialStore::Backend;

// --- Fallbacks: none of these may leave a caller waiting on the bus, and none is a failure.

enum class BusKind { NoAddress, MissingSocket, SilentSocket, BusWithoutService, MuteService };

// `name` ends up inside the gtest test name, so it must be unique among the cases and hold nothing
// but letters, digits and underscores.
struct FallbackCase {
  const char* name;
  BusKind bus;
};
// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FallbackCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const FallbackCase& c, std::ostream* os) {
  *os << c.name;
}

class FHSecretServiceFallbackTest : public ::testing::TestWithParam<FallbackCase> {
 protected:
  // Builds the one kind of bus the parameter asks for. A failed ASSERT here leaves SetUp at once,
  // and gtest then skips the test body, so a helper that did not start is not mistaken for a store
  // that fell back.
  void SetUp() override {
    switch (GetParam().bus) {
      case BusKind::NoAddress:
        break;
      case BusKind::MissingSocket:
        env.useBus("unix:path=" + (env.root() / "no-such-socket").string());
        break;
      case BusKind::SilentSocket:
        silentSocket = std::make_unique<FHSilentSocket>(env.root() / "silent-socket");
        env.useBus(silentSocket->address());
        break;
      case BusKind::BusWithoutService:
      case BusKind::MuteService:
        // Both kinds need a live bus; MuteService then adds a peer to it, which is why the bus
        // must be up and its address known first.
        bus = std::make_unique<FHPrivateSessionBus>(env.root() / "bus");
        ASSERT_TRUE(bus->running()) << "dbus-daemon did not start";
        env.useBus(bus->address());
        if (GetParam().bus == BusKind::MuteService) {
          muteService = std::make_unique<FHSilentSecretService>(bus->address());
          // If the peer did not own its name, this case would quietly repeat BusWithoutService and
          // prove nothing about a service that stays mute.
          ASSERT_TRUE(muteService->owns());
        }
        break;
    }
  }

  // Declaration order matters: `folder` is initialised from `env`, so `env` must come first.
  // Destruction runs in reverse, so the mute service goes before the bus it is connected to, and
  // `env` goes last.
  FHCredentialEnvironment env;
  FHReportCollector reports;
  std::unique_ptr<FHPrivateSessionBus> bus;
  std::unique_ptr<FHSilentSocket> silentSocket;
  std::unique_ptr<FHSilentSecretService> muteService;
  std::filesystem::path folder = env.folder("app");
};

TEST_P(FHSecretServiceFallbackTest, UsesTheSealedFile) {
  // No options are passed, so the silent cases run with the store's own default timeout.
  FHCredentialStore store(folder);
  EXPECT_EQ(store.backend(), Backend::SealedFile);
  EXPECT_TRUE(store.setSecret("token-of-the-fallback", "User/authToken"));
  EXPECT_TRUE(std::filesystem::exists(folder / FHCredentialStore::kSealedFileName));

  // A second store on the same folder has to get the secret from disk, which shows that the write
  // lasted beyond the first object's memory.
  FHCredentialStore reopened(folder);
  EXPECT_EQ(reopened.secretForKey("User/authToken"), "token-of-the-fallback");
  EXPECT_EQ(reopened.backend(), Backend::SealedFile);
  EXPECT_TRUE(reports.reports().empty());
}

// The last argument names each run after its case, as in
// Cases/FHSecretServiceFallbackTest.UsesTheSealedFile/NoBusAddress. A new BusKind needs both a
// branch in SetUp and a row here.
INSTANTIATE_TEST_SUITE_P(
    Cases, FHSecretServiceFallbackTest,
    ::testing::Values(FallbackCase{"NoBusAddress", BusKind::NoAddress},
                      FallbackCase{"NoSocketAtTheAddress", BusKind::MissingSocket},
                      FallbackCase{"PeerThatNeverSpeaks", BusKind::SilentSocket},
                      FallbackCase{"BusWithoutAService", BusKind::BusWithoutService},
                      FallbackCase{"ServiceThatNeverAnswers", BusKind::MuteService}),
    [](const auto& info) { return std::string(info.param.name); });

// --- A real Secret Service.

class FHSecretServiceTest : public ::testing::Test {
 protected:
  // A machine without the keyring program skips these tests, while a bus or keyring that is
  // installed but does not come up fails them. The keyring needs the bus address, so the bus
  // starts first.
  void SetUp() override {
    if (!FHKeyringDaemon::installed()) {
      GTEST_SKIP() << FHKeyringDaemon::kProgram << " is not installed: no Secret Service to use";
    }
    bus = std::make_unique<FHPrivateSessionBus>(env.root() / "bus");
    ASSERT_TRUE(bus->running()) << "dbus-daemon did not start";
    env.useBus(bus->address());
    keyring = std::make_unique<FHKeyringDaemon>(bus->address());
    ASSERT_TRUE(keyring->ready()) << FHKeyringDaemon::kProgram << " did not take its bus name";
  }
  // The keyring is a client of the bus, so it stops first. This also runs after a skip or a failed
  // SetUp, when either pointer may still be null; resetting a null pointer does nothing.
  void TearDown() override {
    keyring.reset();
    bus.reset();
  }

  // Generous, so a busy machine never looks like a mute service.
  static FHCredentialStore::Options patient() {
    FHCredentialStore::Options options;
    options.secretServiceTimeout = std::chrono::seconds(10);
    return options;
  }
  // Besides testing the option itself, the tests use this as a probe: a store opened this way
  // shows what the sealed file holds while the keyring is running.
  static FHCredentialStore::Options sealedOnly() {
    FHCredentialStore::Options options;
    options.allowSecretService = false;
    return options;
  }

  FHCredentialEnvironment env;
  FHReportCollector reports;
  std::unique_ptr<FHPrivateSessionBus> bus;
  std::unique_ptr<FHKeyringDaemon> keyring;
  std::filesystem::path folder = env.folder("app");
};

TEST_F(FHSecretServiceTest, KeepsSecretsInTheServiceAndNothingInTheFolder) {
  const std::string secret = "session-token-in-the-keyring-0042";
  {
    // The inner scope destroys this store before the next one opens, so the later read cannot come
    // from this object's memory.
    FHCredentialStore store(folder, patient());
    ASSERT_EQ(store.backend(), Backend::SecretService);
    ASSERT_TRUE(store.setSecret(secret, "User/authToken"));
    EXPECT_EQ(store.secretForKey("User/authToken"), secret);
  }
  FHCredentialStore reopened(folder, patient());
  EXPECT_EQ(reopened.secretForKey("User/authToken"), secret);
  EXPECT_EQ(reopened.backend(), Backend::SecretService);
  // This search finds the secret only as plain bytes, and passes trivially if the folder has no
  // files. A sealed copy would slip through it, hence the separate check that the sealed file does
  // not exist.
  for (const auto& file : filesBelow(folder)) {
    EXPECT_EQ(readBytes(file).find(secret), std::string::npos) << file;
  }
  EXPECT_FALSE(std::filesystem::exists(folder / FHCredentialStore::kSealedFileName));
  EXPECT_TRUE(reports.reports().empty());
}

TEST_F(FHSecretServiceTest, OverwriteAndRemoveReachTheService) {
  FHCredentialStore store(folder, patient());
  ASSERT_TRUE(store.setSecret("first", "Service/7/accessToken"));
  ASSERT_TRUE(store.setSecret("second", "Service/7/accessToken"));
  // A fresh store has nothing remembered, so "second" must come from the service: the overwrite
  // replaced "first" there.
  EXPECT_EQ(FHCredentialStore(folder, patient()).secretForKey("Service/7/accessToken"), "second");

  store.removeSecretForKey("Service/7/accessToken");
  // Removal returns nothing to check, so it is read back twice: here for anything the same store
  // still remembers, then through a fresh store for what the service still holds.
  EXPECT_EQ(store.secretForKey("Service/7/accessToken"), std::nullopt);
  EXPECT_EQ(FHCredentialStore(folder, patient()).secretForKey("Service/7/accessToken"),
            std::nullopt);
  EXPECT_EQ(store.backend(), Backend::SecretService);
  EXPECT_TRUE(reports.reports().empty());
}

// Both stores share one keyring and use the same key, User/authToken, so the folder is all that
// tells their entries apart.
TEST_F(FHSecretServiceTest, TwoFoldersAreApartAndRemoveAllClearsOnlyItsOwn) {
  std::filesystem::path otherFolder = env.folder("other");
  FHCredentialStore store(folder, patient());
  FHCredentialStore other(otherFolder, patient());
  ASSERT_TRUE(store.setSecret("mine", "User/authToken"));
  // A second key shows that removeAllSecrets clears more than the one entry that is read back
  // first.
  ASSERT_TRUE(store.setSecret("my-service", "Service/1/accessToken"));
  ASSERT_TRUE(other.setSecret("theirs", "User/authToken"));

  EXPECT_EQ(FHCredentialStore(folder, patient()).secretForKey("User/authToken"), "mine");
  EXPECT_EQ(FHCredentialStore(otherFolder, patient()).secretForKey("User/authToken"), "theirs");

  store.removeAllSecrets();
  EXPECT_EQ(store.secretForKey("User/authToken"), std::nullopt);
  FHCredentialStore reopened(folder, patient());
  EXPECT_EQ(reopened.secretForKey("User/authToken"), std::nullopt);
  EXPECT_EQ(reopened.secretForKey("Service/1/accessToken"), std::nullopt);
  EXPECT_EQ(FHCredentialStore(otherFolder, patient()).secretForKey("User/authToken"), "theirs");
  EXPECT_TRUE(reports.reports().empty());
}

TEST_F(FHSecretServiceTest, SealedOnlyStoresIgnoreTheService) {
  FHCredentialStore store(folder, sealedOnly());
  EXPECT_EQ(store.backend(), Backend::SealedFile);
  ASSERT_TRUE(store.setSecret("sealed", "User/authToken"));
  EXPECT_EQ(store.secretForKey("User/authToken"), "sealed");
  EXPECT_EQ(store.backend(), Backend::SealedFile);
}

// A run in which the service failed (a hung keyring) kept its newer secret in the sealed file;
// the next run with the service answering must not hand back the service's older one.
TEST_F(FHSecretServiceTest, ASecretSealedWhileTheServiceFailedIsNewerAndMovesIntoIt) {
  // The order sets up the ages: the service gets "revoked-token" first, then a sealed-only store
  // stands in for the run without a service and writes "new-login-token" to the file.
  ASSERT_TRUE(FHCredentialStore(folder, patient()).setSecret("revoked-token", "User/authToken"));
  ASSERT_TRUE(
      FHCredentialStore(folder, sealedOnly()).setSecret("new-login-token", "User/authToken"));

  // Nothing is written through this store: opening it and reading the key must be enough to prefer
  // the sealed value and move it into the service.
  FHCredentialStore store(folder, patient());
  EXPECT_EQ(store.secretForKey("User/authToken"), "new-login-token");
  EXPECT_EQ(store.backend(), Backend::SecretService);
  EXPECT_EQ(FHCredentialStore(folder, sealedOnly()).secretForKey("User/authToken"), std::nullopt)
      << "the sealed copy went once the service took it";
  // The sealed copy is gone by now, so a fresh store can get "new-login-token" only from the
  // service, where it has replaced "revoked-token".
  EXPECT_EQ(FHCredentialStore(folder, patient()).secretForKey("User/authToken"), "new-login-token");
  EXPECT_TRUE(reports.reports().empty());
}

TEST_F(FHSecretServiceTest, ACopyLeftInASealedFileGoesWhenTheServiceTakesTheKey) {
  // Two keys go into the file so that the test can tell dropping one entry from dropping the whole
  // file.
  ASSERT_TRUE(FHCredentialStore(folder, sealedOnly()).setSecret("stale", "User/authToken"));
  ASSERT_TRUE(FHCredentialStore(folder, sealedOnly()).setSecret("kept", "Other/key"));

  FHCredentialStore store(folder, patient());
  ASSERT_TRUE(store.setSecret("fresh", "User/authToken"));

  FHCredentialStore sealedReader(folder, sealedOnly());
  EXPECT_EQ(sealedReader.secretForKey("User/authToken"), std::nullopt);
  // Other/key was not written or read through `store`, so its sealed copy may not be lost: the
  // service has no copy of it.
  EXPECT_EQ(sealedReader.secretForKey("Other/key"), "kept");

  // A store reset leaves nothing behind in either place.
  store.removeAllSecrets();
  // Stricter than looking for the sealed file by name: no file of any kind may remain, even though
  // Other/key was still sealed there.
  EXPECT_TRUE(filesBelow(folder).empty());
}

// Beside a working keyring, a sealed file that cannot be read holds nothing anyone can use
// again: it goes at the first look, so later runs do not report it once more.
TEST_F(FHSecretServiceTest, AnUnreadableSealedFileBesideTheServiceGoesOnce) {
  ASSERT_TRUE(FHCredentialStore(folder, patient()).setSecret("in-the-keyring", "User/authToken"));
  // Keeping a secret in the service need not create the folder, and without it the stream below
  // would fail silently and leave no file to test.
  std::filesystem::create_directories(folder);
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // next store opens.
  std::ofstream(folder / FHCredentialStore::kSealedFileName) << "not a sealed file";
  EXPECT_EQ(FHCredentialStore(folder, patient()).secretForKey("User/authToken"), "in-the-keyring");
  EXPECT_EQ(reports.reports().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(folder / FHCredentialStore::kSealedFileName));
  EXPECT_EQ(FHCredentialStore(folder, patient()).secretForKey("User/authToken"), "in-the-keyring");
  // The collector lives for the whole test, so a count still at 1 means the second store reported
  // nothing new.
  EXPECT_EQ(reports.reports().size(), 1u);
}

TEST_F(FHSecretServiceTest, AServiceThatGoesAwayHandsLaterSecretsToTheSealedFile) {
  FHCredentialStore store(folder, patient());
  ASSERT_TRUE(store.setSecret("held-by-the-service", "User/authToken"));
  // The store has already used the service successfully, so this tests a loss in mid-use and not a
  // service missing from the start. The bus itself keeps running.
  keyring->stop();

  EXPECT_TRUE(store.setSecret("after-the-service", "Service/1/accessToken"));
  EXPECT_EQ(store.backend(), Backend::SealedFile);
  // An ASSERT, because the next line indexes the first report and must not run on an empty list.
  ASSERT_EQ(reports.reports().size(), 1u);
  EXPECT_NE(reports.names()[0].find("Service/1/accessToken"), std::string::npos);
  expectNoSecretIn(reports, {"held-by-the-service", "after-the-service"});

  FHCredentialStore reopened(folder, patient());
  EXPECT_EQ(reopened.backend(), Backend::SealedFile);
  EXPECT_EQ(reopened.secretForKey("Service/1/accessToken"), "after-the-service");
}

TEST_F(FHSecretServiceTest, ALockedKeyringIsNotPromptedForAndTheSealedFileTakesOver) {
  FHCredentialStore store(folder, patient());
  ASSERT_EQ(store.backend(), Backend::SecretService);
  // The test relies on the store's secrets belonging in this login collection; locking another one
  // would leave the write below unhindered.
  ASSERT_TRUE(lockCollection(bus->address(), "/org/freedesktop/secrets/collection/login"));

  EXPECT_TRUE(store.setSecret("while-locked", "User/authToken"));
  EXPECT_EQ(store.backend(), Backend::SealedFile);
  EXPECT_EQ(reports.reports().size(), 1u);
  expectNoSecretIn(reports, {"while-locked"});
  // A sealed-only store reads the file without asking the locked keyring, so a match proves where
  // the secret went.
  EXPECT_EQ(FHCredentialStore(folder, sealedOnly()).secretForKey("User/authToken"), "while-locked");
}

}  // namespace
