// The session token under every keyring a desktop may offer: a keyring that answers, none at
// all, and one that never answers. In each, quillo (the build with the full request log) signs
// up and syncs against the service, and the harness checks that
// - the token comes back: a later quillo process on the folder is still logged in and syncs;
// - without a keyring the token's file and its key are private (0600, folder 0700) and sealed
//   (no run of the token's bytes in them);
// - a damaged file (cut short, written over, a bit turned, a wrong, missing or short key) or a
//   keyring that lost the item means a new login: status says logged out, sync refuses with the
//   login message, a login makes everything work again, and no run ends by a signal;
// - no run of 12 bytes of any token the service handed out is in any file under the devices'
//   folders or home (the store with its WAL and SHM, the user defaults, the request log) or in
//   anything quillo printed;
// - a keyring that never answers costs a run a bounded time: every run ends by itself;
// - a keyring that hung for a while and answers again does not bring back a token older than
//   the folder's latest login.
//
// QUILLO_RELIABILITY_SCALE=long repeats the damages with fresh random bytes and cut points;
// QUILLO_RELIABILITY_SEED replays one seed.
#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>

#include "AccountE2ESupport.h"
#include "ReliabilityRun.h"
#include "SealedFileDamage.h"
#include "SecretsDevice.h"
#include "SecretsSetting.h"
#include "TokenSearch.h"

namespace reliability {
namespace {

constexpr const char* kEmail = "vault.keeper@example.com";
constexpr const char* kName = "Val Keeper";
constexpr const char* kPassword = "Cinnabar&Lattice #Fjord 62";
constexpr const char* kChangedPassword = "Verdigris Quince&#Tundra 48";

using reliability::longScale;

uint64_t chosenSeed() {
  if (const char* text = std::getenv("QUILLO_RELIABILITY_SEED")) {
    char* end = nullptr;
    const uint64_t seed = std::strtoull(text, &end, 10);
    if (end && *end == '\0' && end != text) return seed;
  }
  return std::random_device{}();
}

unsigned modeOf(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

const char* yesNo(bool value) {
  return value ? "yes" : "no";
}

// What one setting came to, as the figures line shows it.
struct SecretsFigures {
  bool tokenRoundtrip = true;
  // "unused" while a keyring holds the token and no file is needed.
  std::string fallbackPrivate = "unused";
  bool damagedFileRelogin = true;
  size_t damages = 0;
  size_t tokenBytesFound = 0;
  size_t filesScanned = 0;
  // The store's journal files were there to look through at least once.
  bool journalScanned = false;
  std::optional<bool> staleFileIgnored;
  // After a hang of the keyring, a new login and a password change in the meantime: the
  // folder syncs once the keyring answers again.
  std::optional<bool> syncsAfterKeyringHang;
};

class SecretsReliabilityTest : public e2e::AccountE2ETest,
                               public ::testing::WithParamInterface<SecretsCase> {
 protected:
  void SetUp() override {
    e2e::AccountE2ETest::SetUp();
    setting_ = std::make_unique<SecretsSetting>(GetParam().kind);
    if (setting_->skipReason()) {
      std::cout << "reliability: part=secrets env=" << GetParam().env
                << " setting=" << GetParam().variant << " skipped: " << *setting_->skipReason()
                << std::endl;
      GTEST_SKIP() << *setting_->skipReason();
    }
    ASSERT_FALSE(setting_->failure()) << *setting_->failure();
  }
  void TearDown() override {
    if (HasFailure()) {
      std::cout << "replay: QUILLO_RELIABILITY_SEED=" << seed_
                << " QUILLO_RELIABILITY_SCALE=" << (longScale() ? "long" : "short")
                << " ctest -R 'SecretsReliabilityTest.*/" << GetParam().variant << "$'"
                << std::endl;
    }
    setting_.reset();
    e2e::AccountE2ETest::TearDown();
  }

  SecretsDevice secretsDevice(const std::string& name) const {
    auto environment = deviceEnvironment();
    environment["DBUS_SESSION_BUS_ADDRESS"] = setting_->busAddress();
    const auto runtime = root_ / "runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    environment["XDG_RUNTIME_DIR"] = runtime.string();
    return SecretsDevice(root_ / name, environment, proxy_->url(), transcript_, tally_);
  }

  // A task made by one run reaches the service through a sync of the next: the token that the
  // first runs kept was found again.
  bool roundTrip(const SecretsDevice& d, const std::string& title) {
    d.made({"add", title});
    const bool loggedIn = d.loggedIn();
    EXPECT_TRUE(loggedIn) << "a later run on the folder is not logged in";
    auto sync = d.quillo({"sync"});
    EXPECT_EQ(sync.exitCode, 0) << sync.err;
    EXPECT_EQ(sync.err, "");
    const auto titles = serviceTitles(serviceToken(kEmail, password_), "me/tasks");
    const bool arrived = titles.count(title) == 1;
    EXPECT_TRUE(arrived) << title << " did not reach the service";
    return loggedIn && sync.exitCode == 0 && sync.err.empty() && arrived;
  }

  // The credentials file and its key: present, private and sealed.
  bool fallbackPrivate(const std::filesystem::path& folder) {
    const auto sealed = folder / kSealedFile;
    const auto key = folder / kKeyFile;
    bool good = std::filesystem::exists(sealed) && std::filesystem::exists(key);
    EXPECT_TRUE(good) << "no credentials file and key in " << folder;
    if (!good) return false;
    for (const auto& [path, mode] : {std::pair{sealed, 0600u}, {key, 0600u}, {folder, 0700u}}) {
      EXPECT_EQ(modeOf(path), mode) << std::oct << path << " has mode " << modeOf(path);
      good = good && modeOf(path) == mode;
    }
    const std::string bytes = bytesOf(sealed);
    const bool magic = bytes.compare(0, kSealedMagicSize, kSealedMagic) == 0;
    EXPECT_TRUE(magic) << sealed << " is not a sealed file";
    std::vector<TokenSighting> sightings;
    findTokenRuns(bytes + bytesOf(key), sealed.string(), proxy_->tokens(), sightings);
    EXPECT_TRUE(sightings.empty()) << "the token in the clear in " << sealed;
    return good && magic && sightings.empty();
  }

  // The folder's token is gone: the user is shown as logged out, a sync is refused with the
  // login message, and a login makes the folder sync again.
  bool newLoginNeeded(const SecretsDevice& d, const std::string& after) {
    SCOPED_TRACE(after);
    const bool loggedOut = !d.loggedIn();
    EXPECT_TRUE(loggedOut) << "still logged in after " << after;
    auto refused = d.quillo({"sync"});
    const bool refusedWithLogin =
        refused.exitCode == 1 && refused.err.find("log in again") != std::string::npos;
    EXPECT_TRUE(refusedWithLogin) << "sync after " << after << ": exit " << refused.exitCode << "\n"
                                  << refused.err;
    // The login may say that the damaged file was set aside: that is no failure.
    auto login = d.quillo({"login", kEmail, "--password-stdin"}, password_ + "\n");
    EXPECT_EQ(login.exitCode, 0) << login.err;
    const bool loggedInAgain = d.loggedIn();
    EXPECT_TRUE(loggedInAgain) << "not logged in after a new login";
    auto sync = d.quillo({"sync"});
    EXPECT_EQ(sync.exitCode, 0) << sync.err;
    EXPECT_EQ(sync.err, "") << "the sync after the new login";
    return loggedOut && refusedWithLogin && login.exitCode == 0 && loggedInAgain &&
           sync.exitCode == 0 && sync.err.empty();
  }

  // Every token run in every file under the test's folder and in all that quillo printed.
  void scanForTokens(const std::string& when, SecretsFigures& figures) {
    SCOPED_TRACE(when);
    const auto tokens = proxy_->tokens();
    ASSERT_FALSE(tokens.empty()) << "the proxy saw no session token";
    std::vector<TokenSighting> sightings;
    std::set<std::string> names;
    std::string logs;
    const auto files = everyFileBelow(root_);
    for (const auto& file : files) {
      const std::string bytes = bytesOf(file);
      names.insert(file.filename().string());
      if (file.filename() == "fhlog.txt") logs += bytes;
      findTokenRuns(bytes, file.lexically_relative(root_).string(), tokens, sightings);
    }
    findTokenRuns(transcript_->text, "what quillo printed", tokens, sightings);
    // The look shows nothing unless the places it looks at were written.
    for (const char* name : {"FHModel.sqlite", "UserDefaults.plist", "fhlog.txt"})
      EXPECT_EQ(names.count(name), 1u) << name << " was not written";
    EXPECT_NE(logs.find("REQUEST"), std::string::npos) << "the request log holds no request";
    for (const auto& s : sightings)
      ADD_FAILURE() << "a token's bytes (\"" << s.run << "\") in " << s.where;
    figures.tokenBytesFound += sightings.size();
    figures.filesScanned = std::max(figures.filesScanned, files.size());
    figures.journalScanned = figures.journalScanned || (names.count("FHModel.sqlite-wal") == 1 &&
                                                        names.count("FHModel.sqlite-shm") == 1);
  }

  // The keyring holds the token; a stale damaged file beside it changes nothing; a keyring
  // that lost the item, or hung, means a new login; a keyring gone for good hands the next
  // login to the file, which then stands every damage as without a keyring.
  void exerciseKeyring(const SecretsDevice& d, const std::filesystem::path& folder,
                       SecretsFigures& figures) {
    const auto spelled = std::filesystem::weakly_canonical(folder);
    EXPECT_FALSE(std::filesystem::exists(folder / kSealedFile))
        << "a credentials file beside a keyring that answers";
    EXPECT_FALSE(setting_->keyringItems(spelled).empty())
        << "the keyring holds no item of " << spelled;

    std::mt19937_64 random(seed_);
    overwriteInPlace(folder / kSealedFile, kSealedMagic + randomBytes(120, random));
    std::filesystem::permissions(folder / kSealedFile, std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_write);
    figures.staleFileIgnored = d.loggedIn() && d.quillo({"sync"}).exitCode == 0;
    EXPECT_TRUE(*figures.staleFileIgnored) << "a stale credentials file outweighed the keyring";

    EXPECT_GE(setting_->forgetKeyringItems(spelled), 1u);
    figures.damagedFileRelogin =
        newLoginNeeded(d, "the keyring lost the item") && figures.damagedFileRelogin;
    ++figures.damages;

    figures.syncsAfterKeyringHang = syncsAfterKeyringHang(d, figures);

    setting_->stopKeyring();
    figures.damagedFileRelogin =
        newLoginNeeded(d, "the keyring went away") && figures.damagedFileRelogin;
    ++figures.damages;
    figures.fallbackPrivate = yesNo(fallbackPrivate(folder));
    figures.tokenRoundtrip =
        roundTrip(d, "Written after the keyring went") && figures.tokenRoundtrip;
    // From here on the file is all there is, as on a computer without a keyring.
    exerciseDamages(d, folder, figures);
  }

  // The keyring hangs while the folder holds its token there: the run falls back to the file
  // and needs a new login, and the user changes the password, which ends every other session
  // of the account at the service (the token the keyring still holds among them). Once the
  // keyring answers again, the folder must sync with the token of its latest login.
  bool syncsAfterKeyringHang(const SecretsDevice& d, SecretsFigures& figures) {
    if (!setting_->freezeKeyring()) {
      ADD_FAILURE() << "the keyring could not be made to hang";
      return false;
    }
    figures.damagedFileRelogin =
        newLoginNeeded(d, "the keyring hung") && figures.damagedFileRelogin;
    ++figures.damages;
    d.ok({"profile", "password", "--password-stdin"}, password_ + "\n" + kChangedPassword + "\n");
    password_ = kChangedPassword;
    setting_->thawKeyring();

    const bool loggedIn = d.loggedIn();
    auto sync = d.quillo({"sync"});
    const bool synced = loggedIn && sync.exitCode == 0 && sync.err.empty();
    EXPECT_TRUE(synced) << "once the keyring answered again: logged in " << loggedIn
                        << ", sync exit " << sync.exitCode << "\n"
                        << sync.err;
    // Whatever came of it, the folder is brought back to a session for the steps after this.
    if (!synced && !d.loggedIn()) {
      auto login = d.quillo({"login", kEmail, "--password-stdin"}, password_ + "\n");
      EXPECT_EQ(login.exitCode, 0) << login.err;
    }
    return synced;
  }

  // Each damage in turn, each followed by a new login; the long form repeats them with fresh
  // bytes and cut points.
  void exerciseDamages(const SecretsDevice& d, const std::filesystem::path& folder,
                       SecretsFigures& figures) {
    std::mt19937_64 random(seed_);
    const int rounds = longScale() ? 10 : 1;
    for (int round = 0; round < rounds; ++round) {
      for (const auto& damage : sealedFileDamages()) {
        damage.apply(folder, random);
        ++figures.damages;
        const std::string what =
            std::string(damage.name) + " (round " + std::to_string(round) + ")";
        figures.damagedFileRelogin = newLoginNeeded(d, what) && figures.damagedFileRelogin;
        if (fallbackPrivate(folder)) continue;
        figures.fallbackPrivate = "no";
      }
    }
  }

  void printFigures(const SecretsFigures& f) const {
    const auto& slowest = tally_->slowestMs;
    auto ms = [&](const char* command) {
      auto found = slowest.find(command);
      return found == slowest.end() ? 0LL : found->second;
    };
    std::ostringstream line;
    line << "reliability: part=secrets env=" << GetParam().env
         << " token_roundtrip=" << yesNo(f.tokenRoundtrip)
         << " fallback_private=" << f.fallbackPrivate
         << " damaged_file_relogin=" << yesNo(f.damagedFileRelogin)
         << " token_bytes_found=" << f.tokenBytesFound << " setting=" << GetParam().variant
         << " damages=" << f.damages << " runs=" << tally_->runs << " crashes=" << tally_->crashes
         << " hangs=" << tally_->hangs
         << " slowest_login_ms=" << std::max(ms("signup"), ms("login"))
         << " slowest_sync_ms=" << ms("sync") << " slowest_status_ms=" << ms("status")
         << " files_scanned=" << f.filesScanned << " wal_shm_scanned=" << yesNo(f.journalScanned);
    if (f.staleFileIgnored) line << " stale_file_ignored=" << yesNo(*f.staleFileIgnored);
    if (f.syncsAfterKeyringHang)
      line << " syncs_after_keyring_hang=" << yesNo(*f.syncsAfterKeyringHang);
    line << " seed=" << seed_;
    std::cout << line.str() << std::endl;
  }

  std::unique_ptr<SecretsSetting> setting_;
  std::shared_ptr<RunTally> tally_ = std::make_shared<RunTally>();
  // The account's password as it stands (a step changes it).
  std::string password_ = kPassword;
  const uint64_t seed_ = chosenSeed();
};

TEST_P(SecretsReliabilityTest, TheTokenStaysSecretAndADamagedStoreMeansANewLogin) {
  SecretsFigures figures;
  SecretsDevice d = secretsDevice("device");
  d.ok({"signup", kEmail, kName, "--password-stdin"}, std::string(kPassword) + "\n");
  d.ok({"sync"});
  const auto folder = d.applicationFolder();

  figures.tokenRoundtrip = roundTrip(d, "Written in the first session");
  scanForTokens("with the first session open", figures);
  if (GetParam().kind == SecretsKind::Keyring) {
    exerciseKeyring(d, folder, figures);
  } else {
    figures.fallbackPrivate = yesNo(fallbackPrivate(folder));
    exerciseDamages(d, folder, figures);
  }
  scanForTokens("after the damages and new logins", figures);
  printFigures(figures);
  EXPECT_EQ(figures.tokenBytesFound, 0u);
  EXPECT_EQ(tally_->crashes, 0);
  EXPECT_EQ(tally_->hangs, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SecretsReliabilityTest,
    ::testing::Values(SecretsCase{SecretsKind::Keyring, "keyring", "keyring"},
                      SecretsCase{SecretsKind::NoBus, "nokeyring", "no_bus"},
                      SecretsCase{SecretsKind::BusWithoutService, "nokeyring",
                                  "bus_without_service"},
                      SecretsCase{SecretsKind::SilentService, "silent", "mute_service"},
                      SecretsCase{SecretsKind::SilentSocket, "silent", "mute_socket"}),
    [](const auto& info) { return std::string(info.param.variant); });

}  // namespace
}  // namespace reliability
