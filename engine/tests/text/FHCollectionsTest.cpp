/*
 * Checks helpers that read JSON members, fill containers and test element types where a value may
 * be missing. Missing input comes as a null pointer, an empty optional or a JSON null, and the
 * readers turn it into nullptr, so their result can go straight into the inserting helpers. Those
 * skip it, leave the container as it was and file a report, which a collector local to the test
 * picks up. The set builders instead treat a null pointer as the end of their arguments, and the
 * mapping helper drops empty results without changing its source.
 */
#include "fhapi/FHCollections.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "../platform/core/FHTemporaryHome.h"  // FHReportCollector

namespace json = boost::json;

// A member holding null and an absent member both come back as nullptr, so a caller can't tell
// them apart. A false member is still returned, because only null counts as nothing.
TEST(FHCollectionsTest, JsonForKeyReadsMembersAndTreatsNullAsNothing) {
  json::value task = json::parse(
      R"({"title":"Milk","revision":7,"ratio":0.5,"starred":false,"note":null,"list":{"id":3}})");
  struct Case {
    const char* key;
    const char* expected;  // serialised member, or nullptr for nothing
  } cases[] = {
      {"title", R"("Milk")"},  {"revision", "7"}, {"ratio", "5E-1"},   {"starred", "false"},
      {"list", R"({"id":3})"}, {"note", nullptr}, {"absent", nullptr}, {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const json::value* member = jsonForKey(task, c.key);
    if (!c.expected) {
      EXPECT_EQ(member, nullptr);
      continue;
    }
    ASSERT_NE(member, nullptr);
    // Parsed values are compared, not text, so the expected "5E-1" matches the 0.5 in the source.
    EXPECT_EQ(*member, json::parse(c.expected));
  }
  // Numbers stay numbers of their kind, and the member is the one inside the receiver.
  EXPECT_TRUE(jsonForKey(task, "revision")->is_int64());
  // Comparing addresses shows that the result points into the receiver and is not a copy, so it is
  // only valid while the receiver lives and keeps that member.
  EXPECT_EQ(jsonForKey(task, "list"), task.as_object().if_contains("list"));
}

// A receiver that is not an object has no members, and that includes the string "<null>", a number
// and an array. None of them may throw, and a null pointer is accepted as well.
TEST(FHCollectionsTest, JsonForKeyOnANullReceiverGivesNothing) {
  const json::value receivers[] = {json::value(nullptr), json::value("<null>"), json::value(3),
                                   json::parse("[1,2]")};
  for (const json::value& receiver : receivers) {
    EXPECT_EQ(jsonForKey(receiver, "title"), nullptr) << json::serialize(receiver);
  }
  EXPECT_EQ(jsonForKey(static_cast<const json::value*>(nullptr), "title"), nullptr);
  // Chained reads through a missing level stay missing.
  json::value task = json::parse(R"({"list":null})");
  // The inner call gives nullptr because "list" is null, and the outer call passes that on, so a
  // chain needs no check at each level.
  EXPECT_EQ(jsonForKey(jsonForKey(task, "list"), "id"), nullptr);
}

// The report names what was missing, then prints the object and the key in that order, with
// "(null)" for the absent one. When both are missing there is still just one report.
TEST(FHCollectionsTest, SetValidObjectStoresOnlyCompletePairsAndReportsTheRest) {
  struct Case {
    std::optional<std::string> object;
    std::optional<std::string> key;
    const char* report;  // nullptr: stored, no report
  } cases[] = {
      {"new", "title", nullptr},
      {std::nullopt, "title",
       "ELog: Tried to add `nil` as object to NSMutableDictionary. title (null)"},
      {"new", std::nullopt, "ELog: Tried to add `nil` as key to NSMutableDictionary. new (null)"},
      {std::nullopt, std::nullopt,
       "ELog: Tried to add `nil` as key and value to NSMutableDictionary. (null) (null)"},
  };
  for (const Case& c : cases) {
    FHReportCollector capture;
    // The dictionary starts with an entry under the same key, so an overwrite and a refused
    // insertion can be told apart: "new" replaces "old", while a missing object must not erase it.
    std::map<std::string, std::string> dictionary{{"title", "old"}};
    setValidObject(dictionary, c.object, c.key);
    auto reports = capture.reports();
    if (!c.report) {
      EXPECT_TRUE(reports.empty());
      EXPECT_EQ(dictionary.at("title"), "new");
      continue;
    }
    // Nothing changes: an existing entry under the key stays in place.
    EXPECT_EQ(dictionary, (std::map<std::string, std::string>{{"title", "old"}}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].name, c.report);
    EXPECT_EQ(reports[0].reason, "-[NSMutableDictionary(Extensions) setValidObject:forKey:]");
  }
}

// The same helper has to take a JSON object or a hash map as its target, and pointers, plain
// values or optionals as arguments.
TEST(FHCollectionsTest, SetValidObjectServesJsonObjectsAndPointerArguments) {
  FHReportCollector capture;
  json::object body;
  json::value answer = json::parse(R"({"title":"Milk","note":null})");
  setValidObject(body, jsonForKey(answer, "title"), std::string("title"));
  // The "note" member is null, so jsonForKey returns nullptr and the key is left out of the body
  // instead of being written as null.
  setValidObject(body, jsonForKey(answer, "note"), std::string("note"));
  setValidObject(body, json::value(12), std::string_view("revision"));
  EXPECT_EQ(json::value(body), json::parse(R"({"title":"Milk","revision":12})"));
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0].name,
            "ELog: Tried to add `nil` as object to NSMutableDictionary. note (null)");

  // The earlier report is cleared so that the two failures below are counted alone.
  capture.clear();
  std::unordered_map<std::string, FHValue> values;
  setValidObject(values, nullptr, std::string("due"));
  setValidObject(values, FHValue(true), std::nullopt);
  EXPECT_TRUE(values.empty());
  auto reports = capture.reports();
  ASSERT_EQ(reports.size(), 2u);
  // A present object appears in its description form, so true is printed as YES.
  EXPECT_EQ(reports[1].name, "ELog: Tried to add `nil` as key to NSMutableDictionary. YES (null)");
}

// Optionals and shared pointers are unwrapped before they are appended: make_shared<int>(2) adds
// the number 2, and an empty one adds nothing.
TEST(FHCollectionsTest, AddValidObjectAppendsPresentValuesAndReportsMissingOnes) {
  FHReportCollector capture;
  std::vector<int> numbers;
  json::array ids;
  std::set<std::string> names;
  std::shared_ptr<int> none;
  addValidObject(numbers, 1);
  addValidObject(numbers, std::optional<int>());
  addValidObject(numbers, std::make_shared<int>(2));
  addValidObject(numbers, none);
  addValidObject(ids, json::value("a"));
  addValidObject(ids, static_cast<const json::value*>(nullptr));
  addValidObject(names, std::string("x"));
  addValidObject(names, std::nullopt);
  EXPECT_EQ(numbers, (std::vector<int>{1, 2}));
  EXPECT_EQ(json::value(ids), json::parse(R"(["a"])"));
  EXPECT_EQ(names, (std::set<std::string>{"x"}));

  auto reports = capture.reports();
  // Four of the eight calls pass nothing: two for the vector, one for the JSON array and one for
  // the set.
  ASSERT_EQ(reports.size(), 4u);
  // The JSON array shares the vector's wording, so the first three reports are alike and only the
  // set's differs.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reports[i].name, "ELog: Tried to add `nil` to NSMutableArray. (null) (null)");
    EXPECT_EQ(reports[i].reason, "-[NSMutableArray(Extensions) addValidObject:]");
  }
  EXPECT_EQ(reports[3].name, "ELog: Tried to add `nil` to NSMutableSet. (null) (null)");
  EXPECT_EQ(reports[3].reason, "-[NSMutableSet(Extensions) addValidObject:]");
}

// Arguments are read from left to right until the first null pointer, and whatever follows is
// ignored. With a, b, null, c the "4" from c never arrives, and a null in first place gives an
// empty set even though a follows it.
TEST(FHCollectionsTest, SetConstructorsStopAtTheFirstMissingEntry) {
  const std::vector<std::string> a{"1", "2"}, b{"2", "3"}, c{"4"};
  using Strings = std::unordered_set<std::string>;
  const std::vector<std::string>* none = nullptr;
  EXPECT_EQ(setWithObjectsFromArrays(&a, &b), (Strings{"1", "2", "3"}));
  EXPECT_EQ(setWithObjectsFromArrays(&a, &b, nullptr, &c), (Strings{"1", "2", "3"}));
  EXPECT_EQ(setWithObjectsFromArrays(&a, none, &c), (Strings{"1", "2"}));
  EXPECT_TRUE(setWithObjectsFromArrays(none, &a).empty());
  // The template argument picks the container of the result; without it an unordered set is
  // returned.
  EXPECT_EQ(setWithObjectsFromArrays<std::set<std::string>>(&c, &a),
            (std::set<std::string>{"1", "2", "4"}));

  const Strings s{"x"}, t{"y", "x"}, u{"z"};
  const Strings* noSet = nullptr;
  EXPECT_EQ(setWithUnionOfSets(&s, &t), (Strings{"x", "y"}));
  EXPECT_EQ(setWithUnionOfSets(&s, nullptr, &u), (Strings{"x"}));
  EXPECT_TRUE(setWithUnionOfSets(noSet, &s).empty());
}

// An empty optional removes the element: 1, 3 and 5 are dropped, while 2, 4 and 6 become 1, 2 and
// 3.
TEST(FHCollectionsTest, MapWithBlockDropsElementsMappedToNothing) {
  const std::set<int> numbers{1, 2, 3, 4, 5, 6};
  auto halves = mapWithBlock(numbers, [](int n) -> std::optional<int> {
    if (n % 2) return std::nullopt;
    return n / 2;
  });
  EXPECT_EQ(halves, (std::unordered_set<int>{1, 2, 3}));
  // Equal results merge because the result is a set, so six numbers leave two entries. The false
  // stays, since it is a value and not a missing one.
  auto collapsed = mapWithBlock(numbers, [](int n) { return n > 3; });
  EXPECT_EQ(collapsed, (std::unordered_set<bool>{false, true}));
  EXPECT_TRUE(mapWithBlock(std::set<int>{}, [](int n) { return n; }).empty());
}

namespace {
// The virtual destructor makes the hierarchy polymorphic, which run-time type checks through a
// base pointer depend on.
struct Resource {
  virtual ~Resource() = default;
};
struct Task : Resource {};
struct Subtask : Task {};
struct TaskList : Resource {};
}  // namespace

// The kind check accepts subclasses, while the member check wants the exact class. A Subtask
// therefore counts as a kind of Task but not as a member of it.
TEST(FHCollectionsTest, KindAndMemberOfClassTellSubclassesApart) {
  // The null entry must be tolerated: the failing member check for Task has to go past it without
  // dereferencing it.
  std::vector<std::shared_ptr<Resource>> subtasks{std::make_shared<Subtask>(), nullptr};
  std::vector<std::shared_ptr<Resource>> lists{std::make_shared<TaskList>()};
  EXPECT_TRUE(containsKindOfClass<Task>(subtasks));
  EXPECT_FALSE(containsMemberOfClass<Task>(subtasks));
  EXPECT_TRUE(containsMemberOfClass<Subtask>(subtasks));
  EXPECT_TRUE(containsKindOfClass<Resource>(lists));
  EXPECT_FALSE(containsKindOfClass<Task>(lists));
  EXPECT_FALSE(containsMemberOfClass<Resource>(lists));
  EXPECT_FALSE(containsKindOfClass<Resource>(std::vector<std::shared_ptr<Resource>>{}));
}
