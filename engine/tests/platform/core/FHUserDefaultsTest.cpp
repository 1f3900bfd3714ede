/*
 * Checks the user-defaults store from the outside: values go in through one store object and come
 * back through another opened on the same file, so a pass means they reached the disk and not just
 * memory. Other tests read or plant the raw file to check its format, its permissions and how
 * damage is handled. The fixture gives each test its own home, file path and report collector, and
 * many tests also check which failure reports arrived. The last test covers the property-list
 * coding without a store.
 */
#include "platform/FHUserDefaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>

#include "FHTemporaryHome.h"

namespace {

// Gives an empty string when the file cannot be opened, the same as for an empty file.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the parent folders first, because a test may plant a file before a store has made its
// folder. The stream is a temporary, so the file is flushed and closed when the statement ends.
void writeFile(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Throws when the folder does not exist. The order of the names is unspecified, so sort them
// before comparing more than one.
std::vector<std::string> filesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// Member order matters: the path is built from the home, so the home must be declared first.
// Stores created in a test body are destroyed before these members, so a late write still finds
// the folder and the collector in place.
class FHUserDefaultsTest : public ::testing::Test {
 protected:
  FHTemporaryHome home;
  FHReportCollector reports;
  std::filesystem::path file = home.root() / "store" / "UserDefaults.plist";
};

TEST_F(FHUserDefaultsTest, EveryKindReadsBackAsTheSameKindAfterReopening) {
  struct Case {
    const char* name;
    FHValue value;
  };
  const Case cases[] = {
      {"string", FHValue("kFHAPIBatchLastOpaqueTimeStamps")},
      {"empty string", FHValue("")},
      {"unicode string", FHValue("Einkäufe ✓ 日本")},
      {"markup characters", FHValue("<key>&amp;</key>")},
      {"string with NUL", FHValue(std::string("a\0b", 3))},
      {"integer", FHValue(42)},
      {"negative integer", FHValue(-5)},
      {"smallest integer", FHValue(std::numeric_limits<long long>::min())},
      {"largest integer", FHValue(std::numeric_limits<long long>::max())},
      {"real", FHValue(0.1)},
      {"whole real stays real", FHValue(2.0)},
      {"tiny real", FHValue(1e-300)},
      {"true", FHValue(true)},
      {"false", FHValue(false)},
      {"date of whole seconds", FHValue(FHDate::dateWithTimeIntervalSince1970(1.0e9))},
      {"date before 1970", FHValue(FHDate::dateWithTimeIntervalSince1970(-1.0e9))},
      {"date with a fraction", FHValue(FHDate::dateWithTimeIntervalSince1970(1.0e9 + 0.25))},
      {"distant past", FHValue(FHDate::distantPast())},
      {"distant future", FHValue(FHDate::distantFuture())},
      {"data", FHValue(FHBytes{0, 1, 2, 0xff})},
      {"empty data", FHValue(FHBytes{})},
      {"null marker", FHValue()},
      {"record URI", FHValue(FHURI{"fhstore://4A1B/Task/p12"})},
      {"empty array", FHValue(FHValue::Array{})},
      {"empty dictionary", FHValue(FHValue::Dictionary{})},
      {"nested", FHValue(FHValue::Dictionary{
                     {"list", FHValue(FHValue::Array{FHValue(1), FHValue(), FHValue(FHURI{"u"})})},
                     {"inner", FHValue(FHValue::Dictionary{{"flag", FHValue(true)}})}})},
  };
  {
    // The scope destroys the first store before the file is opened again, so the values below can
    // come only from disk.
    FHUserDefaults store(file);
    for (const auto& c : cases) EXPECT_TRUE(store.setObject(c.value, c.name)) << c.name;
  }
  FHUserDefaults reopened(file);
  for (const auto& c : cases) {
    auto back = reopened.objectForKey(c.name);
    ASSERT_TRUE(back) << c.name;
    // Compares the kind held as well as the value: the real 2.0 must not come back as the integer
    // 2, nor true as 1.
    EXPECT_EQ(back->storage().index(), c.value.storage().index()) << c.name;
    EXPECT_EQ(*back, c.value) << c.name << ": " << back->description();
  }
  EXPECT_TRUE(reports.reports().empty());
}

TEST_F(FHUserDefaultsTest, FileIsAPlainPropertyListWithWholeSecondDatesAsDateElements) {
  FHUserDefaults store(file);
  // Zero seconds since 1970 is a whole second, so it must appear as the readable date element
  // checked below.
  store.setObject(FHValue(FHDate::dateWithTimeIntervalSince1970(0)), "epoch");
  store.setObject(FHValue(7), "seven");
  std::string xml = readFile(file);
  EXPECT_NE(xml.find("<plist version=\"1.0\">"), std::string::npos);
  EXPECT_NE(xml.find("<date>1970-01-01T00:00:00Z</date>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<integer>7</integer>"), std::string::npos) << xml;
}

TEST_F(FHUserDefaultsTest, EveryChangeIsOnDiskAtOnceAndLeavesNoTemporaryFiles) {
  FHUserDefaults store(file);
  store.setObject(FHValue("one"), "a");
  // A temporary second store reads the file afresh while the first is still open, which shows that
  // the change was written before setObject returned.
  EXPECT_EQ(FHUserDefaults(file).stringForKey("a"), "one");
  store.setObject(FHValue("two"), "a");
  EXPECT_EQ(FHUserDefaults(file).stringForKey("a"), "two");
  store.removeObjectForKey("a");
  EXPECT_FALSE(FHUserDefaults(file).objectForKey("a"));
  store.setObject(FHValue(1), "b");
  store.removeAllObjects();
  EXPECT_TRUE(FHUserDefaults(file).dictionaryRepresentation().empty());
  // Any temporary file left behind by the writes above would show up as an extra name.
  EXPECT_EQ(filesIn(file.parent_path()), std::vector<std::string>{"UserDefaults.plist"});
}

// A value set "soon" is read at once; the file gets it on the writer queue, or at once from
// synchronize(), a reload and the store's destruction, and never loses a change made beside it.
TEST_F(FHUserDefaultsTest, AValueSetSoonIsReadAtOnceAndReachesTheFileWithEveryOtherChange) {
  struct Case {
    const char* name;
    // Takes the owning pointer by reference so that a case can destroy the store, not just call
    // it.
    std::function<void(std::unique_ptr<FHUserDefaults>&)> settle;
  };
  const Case cases[] = {
      {"synchronize", [](auto& store) { EXPECT_TRUE(store->synchronize()); }},
      {"reload", [this](auto& store) { store->reloadFromPath(file); }},
      {"destruction", [](auto& store) { store.reset(); }},
  };
  for (auto& c : cases) {
    // Each case starts without a file, so values from the previous case cannot make it pass. The
    // previous store is already gone by then, as it is local to the loop body.
    std::filesystem::remove(file);
    auto store = std::make_unique<FHUserDefaults>(file);
    for (int i = 0; i < 50; ++i) {
      // Repeated sets of one key may still be waiting for the file, yet each read must give the
      // newest number.
      store->setObjectSoon(FHValue(i), "stamp");
      EXPECT_EQ(store->integerForKey("stamp"), i) << c.name;
    }
    // An immediate write of another key falls between two delayed ones; neither may overwrite the
    // other with older contents.
    EXPECT_TRUE(store->setObject(FHValue("kept"), "other")) << c.name;
    // Differs from the last loop value, 49, so a file holding 99 proves that this final delayed
    // set was written.
    store->setObjectSoon(FHValue(99), "stamp");
    c.settle(store);
    FHUserDefaults reopened(file);
    EXPECT_EQ(reopened.integerForKey("stamp"), 99) << c.name;
    EXPECT_EQ(reopened.stringForKey("other"), "kept") << c.name;
  }
}

TEST_F(FHUserDefaultsTest, LenientReadersConvertNumbersAndBooleansOnly) {
  FHUserDefaults store(file);
  store.setObject(FHValue(true), "bool");
  store.setObject(FHValue(3), "int");
  store.setObject(FHValue(2.5), "real");
  store.setObject(FHValue("7"), "string");
  EXPECT_TRUE(store.boolForKey("bool"));
  EXPECT_TRUE(store.boolForKey("int"));
  // The text "7" is not converted: it reads as false here and as 0 through integerForKey, just as
  // an absent key reads as false.
  EXPECT_FALSE(store.boolForKey("string"));
  EXPECT_FALSE(store.boolForKey("absent"));
  EXPECT_EQ(store.integerForKey("bool"), 1);
  // The fraction is dropped: 2.5 reads as 2.
  EXPECT_EQ(store.integerForKey("real"), 2);
  EXPECT_EQ(store.integerForKey("string"), 0);
  EXPECT_DOUBLE_EQ(store.doubleForKey("int"), 3.0);
  EXPECT_EQ(store.stringForKey("string"), "7");
  // Conversion does not run towards text either: the integer 3 gives no string, rather than "3".
  EXPECT_EQ(store.stringForKey("int"), std::nullopt);
}

TEST_F(FHUserDefaultsTest, DamagedFileIsReportedAndKeptUntilTheNextWrite) {
  struct Case {
    const char* name;
    std::string contents;
  };
  const Case cases[] = {
      {"not a property list", "this is not a property list"},
      {"cut off", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><str"},
      {"root is an array", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"},
      {"empty file", ""},
      {"NUL byte in a string",
       std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><string>x")
           .append(1, '\0')
           .append("y</string></dict></plist>")},
  };
  for (const auto& c : cases) {
    // The collector is shared by all cases, so it is emptied to let the count below cover this
    // case alone.
    reports.clear();
    writeFile(file, c.contents);
    FHUserDefaults store(file);
    EXPECT_TRUE(store.dictionaryRepresentation().empty()) << c.name;
    auto names = reports.names();
    ASSERT_EQ(names.size(), 1u) << c.name;
    // Searching backwards from position 0 can match only at the start, so this is a prefix check;
    // the rest of the text is left open.
    EXPECT_EQ(names[0].rfind("ELog: User defaults file is damaged", 0), 0u) << names[0];
    // Loading must not touch the damaged file, so its contents stay available until something is
    // set.
    EXPECT_EQ(readFile(file), c.contents) << c.name;

    store.setObject(FHValue("fresh"), "k");
    EXPECT_EQ(FHUserDefaults(file).stringForKey("k"), "fresh") << c.name;
  }
}

TEST_F(FHUserDefaultsTest, MissingFileIsAnEmptyStoreWithoutAReport) {
  FHUserDefaults store(file);
  EXPECT_TRUE(store.dictionaryRepresentation().empty());
  // Opening a store and reading from it must not create the file.
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(reports.reports().empty());
}

TEST_F(FHUserDefaultsTest, FailedWriteIsReportedAndKeepsTheValueInMemory) {
  // A file where the store's folder should be makes every write fail.
  writeFile(home.root() / "blocked", "x");
  // The parent of this path is a regular file, so the folder can neither be created nor opened.
  FHUserDefaults store(home.root() / "blocked" / "UserDefaults.plist");
  EXPECT_FALSE(store.setObject(FHValue(1), "k"));
  // The failed write returns false but does not roll back the change in memory.
  EXPECT_EQ(store.integerForKey("k"), 1);
  // The value is still not on disk, so a further attempt must fail as well instead of claiming
  // success.
  EXPECT_FALSE(store.synchronize());
  auto names = reports.names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0].rfind("ELog: User defaults", 0), 0u) << names[0];
}

TEST_F(FHUserDefaultsTest, FileIsPrivateToTheUser) {
  FHUserDefaults store(file);
  store.setObject(FHValue(1), "k");
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // Masks off the file-type bits; 0600 is read and write for the owner and nothing for group or
  // others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FHUserDefaultsTest, StandardStoreLivesInTheProductFolderOfTheConfigHome) {
  // Holds only while the folder name is unchanged in this process, so it has to come before the
  // switch further down.
  EXPECT_EQ(FHUserDefaults::standardFolderName(), FHUserDefaults::kDefaultFolderName);
  FHUserDefaults::standard().setObject(FHValue("before"), "k");
  EXPECT_EQ(FHUserDefaults::standard().path(),
            home.config() / FHUserDefaults::kDefaultFolderName / "UserDefaults.plist");

  // The other folder's file is written before the switch, with a different value under the same
  // key, so "other" can come only from loading that file and not from the earlier store.
  writeFile(home.config() / "Other" / "UserDefaults.plist",
            *FHPropertyListXMLFromValue(FHValue(FHValue::Dictionary{{"k", FHValue("other")}})));
  FHUserDefaults::setStandardFolderName("Other");
  EXPECT_EQ(FHUserDefaults::standard().path(), home.config() / "Other" / "UserDefaults.plist");
  EXPECT_EQ(FHUserDefaults::standard().stringForKey("k"), "other");
}

TEST_F(FHUserDefaultsTest, PropertyListCodingRefusesWhatItCannotRead) {
  EXPECT_FALSE(FHValueFromPropertyListData(""));
  EXPECT_FALSE(FHValueFromPropertyListData("garbage"));
  FHValue deep;
  // Wraps the value in 1000 arrays, one inside the other; the writer must refuse such depth by
  // returning no value.
  for (int i = 0; i < 1000; ++i) deep = FHValue(FHValue::Array{deep});
  EXPECT_FALSE(FHPropertyListXMLFromValue(deep));
  auto xml = FHPropertyListXMLFromValue(FHValue(FHValue::Array{FHValue(1), FHValue("x")}));
  ASSERT_TRUE(xml);
  EXPECT_EQ(FHValueFromPropertyListData(*xml), FHValue(FHValue::Array{FHValue(1), FHValue("x")}));
}

}  // namespace
