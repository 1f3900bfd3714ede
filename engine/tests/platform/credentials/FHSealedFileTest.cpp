// The sealed file: what a store keeps when no Secret Service is used, and how it survives a
// damaged file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <random>

#include "FHCredentialTestSupport.h"

namespace {

using namespace fhcredtest;
using Backend = FHCredentialStore::Backend;

// A store built with these options must use the sealed file even where a Secret Service would
// answer, so the cases here don't depend on a desktop session.
FHCredentialStore::Options sealedOnly() {
  FHCredentialStore::Options options;
  options.allowSecretService = false;
  return options;
}

// The fixed seed makes the bytes the same in each run, and each char keeps the low 8 bits of one
// 32-bit output. A shorter request is a prefix of a longer one: `randomBytes(31)` is
// `randomBytes(32)` without its last byte.
std::string randomBytes(std::size_t size) {
  std::mt19937 engine(42);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(engine());
  return bytes;
}

class FHSealedFileTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, and the paths below depend on it: `folder`
  // asks `env`, then `sealedFile` and `keyFile` extend `folder`. Moving `env` or `folder` down
  // would read an object that doesn't exist yet.
  FHCredentialEnvironment env;
  FHReportCollector reports;
  std::filesystem::path folder = env.folder("app");
  std::filesystem::path sealedFile = folder / FHCredentialStore::kSealedFileName;
  std::filesystem::path keyFile = folder / FHCredentialStore::kKeyFileName;
};

// --- Operations: each case is a sequence of calls and what a store, and a fresh store over
// the same folder, then reads.

struct Step {
  enum class Kind { Set, Remove, RemoveAll, Reopen } kind;
  std::string key;
  std::string secret;
};

// In `expected`, `std::nullopt` means the key must read as absent, while an empty string means a
// secret of length zero was stored. The EmptySecret case relies on that difference.
struct OperationsCase {
  const char* name;
  std::vector<Step> steps;
  std::map<std::string, std::optional<std::string>> expected;
};
// GoogleTest finds this overload through the namespace of the parameter type, so it has to stay
// beside the struct. Without it a failing case would be shown as raw bytes, not by name.
void PrintTo(const OperationsCase& c, std::ostream* os) {
  *os << c.name;
}

Step set(std::string key, std::string secret) {
  return {Step::Kind::Set, std::move(key), std::move(secret)};
}
Step remove(std::string key) {
  return {Step::Kind::Remove, std::move(key), ""};
}
Step removeAll() {
  return {Step::Kind::RemoveAll, "", ""};
}
Step reopen() {
  return {Step::Kind::Reopen, "", ""};
}

class FHSealedFileOperationsTest : public FHSealedFileTest,
                                   public ::testing::WithParamInterface<OperationsCase> {};

TEST_P(FHSealedFileOperationsTest, LiveAndReopenedStoresRead) {
  // Held by pointer so that a Reopen step can swap in another store partway through a case.
  auto store = std::make_unique<FHCredentialStore>(folder, sealedOnly());
  for (const auto& step : GetParam().steps) {
    switch (step.kind) {
      case Step::Kind::Set:
        EXPECT_TRUE(store->setSecret(step.secret, step.key)) << step.key;
        break;
      case Step::Kind::Remove:
        // No result is checked here, so removing a key that was not set passes as long as the
        // later reads are right and nothing was reported.
        store->removeSecretForKey(step.key);
        break;
      case Step::Kind::RemoveAll:
        store->removeAllSecrets();
        break;
      case Step::Kind::Reopen:
        // The new store is built before the assignment destroys the old one. Whatever the old
        // store accepted must therefore be on disk as soon as its call returns; a write put off
        // until destruction could be missed.
        store = std::make_unique<FHCredentialStore>(folder, sealedOnly());
        break;
    }
  }
  // The live store may answer from memory, but this one has to read the folder. Asking both
  // catches a change that reached just one of the two.
  FHCredentialStore reopened(folder, sealedOnly());
  for (const auto& [key, secret] : GetParam().expected) {
    EXPECT_EQ(store->secretForKey(key), secret) << "live store, key " << key;
    EXPECT_EQ(reopened.secretForKey(key), secret) << "reopened store, key " << key;
  }
  EXPECT_EQ(store->backend(), Backend::SealedFile);
  EXPECT_TRUE(reports.reports().empty());
}

// The explicit length is needed: without it the string would end at the embedded zero and hold
// just "to". The 8 counts t, o, the zero, k, e, n, 0xff and 0x01.
const std::string kBinarySecret("to\0ken\xff\x01", 8);

// WritesAfterReopenKeepEarlierSecrets checks merging: the second store sets "b" without having
// been asked for "a", and must still write both. A store that sealed just its own new entry would
// lose "a" at the next reopen. The case names become test names, so they must be unique and hold
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, FHSealedFileOperationsTest,
    ::testing::Values(
        OperationsCase{"RoundTrip", {set("User/authToken", "t-1")}, {{"User/authToken", "t-1"}}},
        OperationsCase{"Overwrite", {set("a", "first"), set("a", "second")}, {{"a", "second"}}},
        OperationsCase{"Remove",
                       {set("a", "1"), set("b", "2"), remove("a")},
                       {{"a", std::nullopt}, {"b", "2"}}},
        OperationsCase{"RemoveMissingKey", {remove("a")}, {{"a", std::nullopt}}},
        OperationsCase{"RemoveAll",
                       {set("a", "1"), set("b", "2"), removeAll()},
                       {{"a", std::nullopt}, {"b", std::nullopt}}},
        OperationsCase{"SetAfterRemoveAll",
                       {set("a", "1"), removeAll(), set("b", "2")},
                       {{"a", std::nullopt}, {"b", "2"}}},
        OperationsCase{"WritesAfterReopenKeepEarlierSecrets",
                       {set("a", "1"), reopen(), set("b", "2"), reopen(), remove("c")},
                       {{"a", "1"}, {"b", "2"}}},
        OperationsCase{"EmptySecret", {set("a", "")}, {{"a", ""}}},
        OperationsCase{"BinarySecret", {set("a", kBinarySecret)}, {{"a", kBinarySecret}}},
        OperationsCase{"NeverSetKey", {set("a", "1")}, {{"b", std::nullopt}}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Damage: a file that cannot be opened reads as no secrets, is reported, and a later write
// replaces it.

struct DamageCase {
  const char* name;
  // A plain function pointer, so the lambdas that fill it can't capture anything; the two paths
  // are all they get to work with.
  void (*damage)(const std::filesystem::path& sealedFile, const std::filesystem::path& keyFile);
};
void PrintTo(const DamageCase& c, std::ostream* os) {
  *os << c.name;
}

void resizeTo(const std::filesystem::path& file, std::uintmax_t size) {
  std::filesystem::resize_file(file, size);
}

// `fromEnd` counts back from the last byte: in a 100-byte file, 0 changes index 99. It must be
// less than the file size, or the unsigned subtraction wraps. XOR with a nonzero mask guarantees a
// changed byte, which storing a fixed value would not.
void flipByteAt(const std::filesystem::path& file, std::size_t fromEnd) {
  std::string bytes = readBytes(file);
  bytes[bytes.size() - 1 - fromEnd] ^= 0x20;
  writeBytes(file, bytes);
}

class FHSealedFileDamageTest : public FHSealedFileTest,
                               public ::testing::WithParamInterface<DamageCase> {};

TEST_P(FHSealedFileDamageTest, ReadsAsNoSecretsAndALaterSetWorks) {
  const std::string oldSecret = "old-secret-0123456789";
  const std::string newSecret = "new-secret-9876543210";
  {
    FHCredentialStore store(folder, sealedOnly());
    ASSERT_TRUE(store.setSecret(oldSecret, "User/authToken"));
  }
  // The first store is gone by now, and the damaged one is built afterwards, so the old secret
  // can't be answered from memory.
  GetParam().damage(sealedFile, keyFile);

  FHCredentialStore damaged(folder, sealedOnly());
  EXPECT_EQ(damaged.secretForKey("User/authToken"), std::nullopt);
  // Counted after the read and before the write: the damage gives exactly one report, whichever of
  // the two files was hit.
  EXPECT_EQ(reports.reports().size(), 1u);
  EXPECT_TRUE(damaged.setSecret(newSecret, "User/authToken"));

  FHCredentialStore reopened(folder, sealedOnly());
  EXPECT_EQ(reopened.secretForKey("User/authToken"), newSecret);
  // The oversized cases leave up to 64 MiB behind. A small file here shows that the write replaced
  // the old contents and didn't just overwrite their beginning.
  EXPECT_LE(std::filesystem::file_size(sealedFile), 1024u);
  expectNoSecretIn(reports, {oldSecret, newSecret});
}

// The sizes follow the layout of 8 leading bytes, then a 24-byte nonce, then the box, so a cut to
// 8 + 24 = 32 bytes leaves no box at all. JustOverTheCap uses 1,048,577 bytes, one more than 1
// MiB. Growing a file with `resizeTo` fills the added part with zeros.
INSTANTIATE_TEST_SUITE_P(
    Cases, FHSealedFileDamageTest,
    ::testing::Values(
        DamageCase{"FlippedTagOrBoxByte",
                   [](const auto& sealed, const auto&) { flipByteAt(sealed, 0); }},
        DamageCase{"FlippedNonceByte",
                   [](const auto& sealed, const auto&) {
                     std::string bytes = readBytes(sealed);
                     // Index 10 lies within the nonce, which covers bytes 8 to 31.
                     bytes[10] ^= 0x01;
                     writeBytes(sealed, bytes);
                   }},
        DamageCase{"ForeignMagic",
                   [](const auto& sealed, const auto&) {
                     std::string bytes = readBytes(sealed);
                     bytes[0] = 'X';
                     writeBytes(sealed, bytes);
                   }},
        DamageCase{"TruncatedByOneByte",
                   [](const auto& sealed, const auto&) {
                     resizeTo(sealed, std::filesystem::file_size(sealed) - 1);
                   }},
        DamageCase{"TruncatedToTheHeader",
                   [](const auto& sealed, const auto&) { resizeTo(sealed, 8 + 24); }},
        DamageCase{"Empty", [](const auto& sealed, const auto&) { resizeTo(sealed, 0); }},
        DamageCase{"HugeFile",
                   [](const auto& sealed, const auto&) { resizeTo(sealed, 64u << 20); }},
        DamageCase{"JustOverTheCap",
                   [](const auto& sealed, const auto&) { resizeTo(sealed, (1u << 20) + 1); }},
        DamageCase{"ForeignKey",
                   [](const auto&, const auto& key) { writeBytes(key, randomBytes(32)); }},
        DamageCase{"KeyFileMissing",
                   [](const auto&, const auto& key) { std::filesystem::remove(key); }},
        DamageCase{"KeyFileOfTheWrongSize",
                   [](const auto&, const auto& key) { writeBytes(key, randomBytes(31)); }},
        DamageCase{"KeyFileHuge", [](const auto&, const auto& key) { resizeTo(key, 64u << 20); }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Files on disk.

TEST_F(FHSealedFileTest, FilesAreMadePrivateWhateverTheUmask) {
  // With a umask of 0 the system clears no permission bits, so the modes found later come from the
  // store itself. The umask belongs to the whole process and must be put back; the checks in
  // between are EXPECTs because a failing ASSERT would return before that.
  mode_t previous = ::umask(0);
  {
    FHCredentialStore store(folder, sealedOnly());
    EXPECT_TRUE(store.setSecret("t", "a"));
    // The second write covers the replacement of an existing file, which must end up as private as
    // the first one.
    EXPECT_TRUE(store.setSecret("u", "a"));
  }
  ::umask(previous);
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(sealedFile), 0600u);
  EXPECT_EQ(modeOf(keyFile), 0600u);
}

TEST_F(FHSealedFileTest, FilesHoldNoSecretTextAndNoTemporariesStay) {
  const std::string secret = "session-token-ABCDEFGHIJKLMNOP";
  FHCredentialStore store(folder, sealedOnly());
  ASSERT_TRUE(store.setSecret(secret, "User/authToken"));
  // This secret contains the first one whole, so a single search below covers both.
  ASSERT_TRUE(store.setSecret(secret + "-service", "Service/1/accessToken"));

  std::vector<std::string> names;
  for (const auto& file : filesBelow(folder)) {
    names.push_back(file.filename().string());
    std::string bytes = readBytes(file);
    EXPECT_EQ(bytes.find(secret), std::string::npos) << file;
    EXPECT_EQ(bytes.find("session-token"), std::string::npos) << file;
  }
  // Directory order is unspecified, hence the sort. Comparing the full list also fails on a
  // leftover temporary file, whatever its name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{FHCredentialStore::kKeyFileName,
                                             FHCredentialStore::kSealedFileName}));
}

// Key and secret are the same both times, so equal sizes are expected and the nonce, at offset 8
// for 24 bytes, is what has to differ.
TEST_F(FHSealedFileTest, EveryWriteSealsWithAFreshNonce) {
  FHCredentialStore store(folder, sealedOnly());
  ASSERT_TRUE(store.setSecret("same", "a"));
  std::string first = readBytes(sealedFile);
  ASSERT_TRUE(store.setSecret("same", "a"));
  std::string second = readBytes(sealedFile);
  ASSERT_EQ(first.size(), second.size());
  EXPECT_NE(first.substr(8, 24), second.substr(8, 24));
}

TEST_F(FHSealedFileTest, RemovingTheLastSecretLeavesNoFiles) {
  FHCredentialStore store(folder, sealedOnly());
  ASSERT_TRUE(store.setSecret("t", "a"));
  // Removing the one remaining entry must delete the key file as well as the sealed file, not
  // leave a sealed empty set.
  store.removeSecretForKey("a");
  EXPECT_TRUE(filesBelow(folder).empty());
}

TEST_F(FHSealedFileTest, TwoFoldersKeepTheirSecretsApart) {
  FHCredentialStore first(env.folder("one"), sealedOnly());
  FHCredentialStore second(env.folder("two"), sealedOnly());
  ASSERT_TRUE(first.setSecret("first", "User/authToken"));
  ASSERT_TRUE(second.setSecret("second", "User/authToken"));
  // Both folders use the same key name, so clearing one would show in the other if they shared
  // storage. The second folder is then read through a fresh store, which can't answer from the
  // memory of `second`.
  first.removeAllSecrets();

  EXPECT_EQ(first.secretForKey("User/authToken"), std::nullopt);
  EXPECT_EQ(FHCredentialStore(env.folder("two"), sealedOnly()).secretForKey("User/authToken"),
            "second");
}

TEST_F(FHSealedFileTest, RepeatedReadsAreServedFromMemory) {
  FHCredentialStore store(folder, sealedOnly());
  ASSERT_TRUE(store.setSecret("t", "a"));
  FHCredentialStore reader(folder, sealedOnly());
  // This first read loads the file into the reader. It has to come before the removal, or the last
  // check would find nothing to serve.
  ASSERT_EQ(reader.secretForKey("a"), "t");
  std::filesystem::remove(sealedFile);
  EXPECT_EQ(reader.secretForKey("a"), "t");
}

TEST_F(FHSealedFileTest, NoSessionBusMeansTheSealedFile) {
  // Default options leave the Secret Service allowed, so here the absence of a bus makes the
  // choice, not a setting.
  FHCredentialStore store(folder);
  EXPECT_EQ(store.backend(), Backend::SealedFile);
  EXPECT_TRUE(store.setSecret("t", "a"));
  EXPECT_TRUE(std::filesystem::exists(sealedFile));
}

// --- Secrets that cannot be kept: false, a report that names the key only, and the secret
// still served from memory for the rest of the store's life.

struct UnkeptCase {
  const char* name;
  // Sets up the obstacle inside the test environment and returns the folder the store is to be
  // opened on.
  std::filesystem::path (*prepare)(const FHCredentialEnvironment& env);
  std::string secret;
};
void PrintTo(const UnkeptCase& c, std::ostream* os) {
  *os << c.name;
}

class FHSealedFileUnkeptTest : public FHSealedFileTest,
                               public ::testing::WithParamInterface<UnkeptCase> {};

TEST_P(FHSealedFileUnkeptTest, ReportsAndKeepsTheSecretInMemory) {
  std::filesystem::path target = GetParam().prepare(env);
  FHCredentialStore store(target, sealedOnly());
  // False means the secret was not kept on disk; the store can still serve it, as the later read
  // shows.
  EXPECT_FALSE(store.setSecret(GetParam().secret, "User/authToken"));
  ASSERT_EQ(reports.reports().size(), 1u);
  EXPECT_NE(reports.names()[0].find("User/authToken"), std::string::npos);
  // The first 64 characters are enough to catch a report that quotes just the beginning of the 1
  // MiB secret. A shorter secret is searched for whole, since `substr` stops at its end.
  expectNoSecretIn(reports, {GetParam().secret.substr(0, 64)});
  EXPECT_EQ(store.secretForKey("User/authToken"), GetParam().secret);
  // A fresh store on the same folder finds nothing, so the value read just before came from the
  // first store's memory.
  EXPECT_EQ(FHCredentialStore(target, sealedOnly()).secretForKey("User/authToken"), std::nullopt);
}

// A folder can't be created below a regular file whatever the user's permissions, so the first
// case fails even for root. In the second, the secret alone is 1,048,576 bytes, which fills the 1
// MiB cap before the header, nonce and key name are added.
INSTANTIATE_TEST_SUITE_P(Cases, FHSealedFileUnkeptTest,
                         ::testing::Values(UnkeptCase{"FolderUnderARegularFile",
                                                      [](const FHCredentialEnvironment& env) {
                                                        writeBytes(env.folder("plain-file"), "x");
                                                        return env.folder("plain-file") / "app";
                                                      },
                                                      "secret-under-a-file"},
                                           UnkeptCase{"MoreThanTheFileMayHold",
                                                      [](const FHCredentialEnvironment& env) {
                                                        return env.folder("app");
                                                      },
                                                      std::string(1u << 20, 's')}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
