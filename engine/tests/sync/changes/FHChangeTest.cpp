/*
 * Checks the change object that stands for one operation on its way to the service and for the
 * answer that comes back. An answer is cloned from the sent change and keeps a pointer to it,
 * while its values are its own and can be replaced or confirmed separately. The remaining tests
 * cover the plain read used for dependencies, the text form, and taking over parsed members
 * without copying them.
 */
#include "fhapi/FHChange.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace {

TEST(FHChangeTest, AnAnswerCloneKeepsEverythingAndPointsBackAtTheSentChange) {
  auto sent = FHChange::changeWithRemoteID("T1", "localId:Mac:U:Task:1", "PUT", "T1", false,
                                           {{"title", "Tea"}}, nullptr, "M1");
  auto answer = sent->cloneChangeForResponse();
  EXPECT_EQ(answer->sentChange(), sent);
  EXPECT_EQ(answer->remoteID(), "T1");
  EXPECT_EQ(answer->clientID(), "localId:Mac:U:Task:1");
  EXPECT_EQ(answer->method(), "PUT");
  EXPECT_EQ(answer->url(), "T1");
  EXPECT_EQ(answer->changeSetReferenceMarker(), "M1");
  EXPECT_EQ(boost::json::serialize(answer->changes()), R"({"title":"Tea"})");
  EXPECT_FALSE(answer->isConfirmed());
  EXPECT_FALSE(answer->isDependencyRequest());
  // The answer's own values do not reach the sent change.
  answer->changes()["title"] = "Coffee";
  EXPECT_EQ(boost::json::serialize(sent->changes()), R"({"title":"Tea"})");
}

TEST(FHChangeTest, ADependencyReadIsAPlainGetWithoutIdentifiersOrMarker) {
  auto read = FHChange::dependencyRequestChangeWithURL("/L1/tasks", nullptr, FHObjectID());
  EXPECT_EQ(read->method(), "GET");
  EXPECT_EQ(read->url(), "/L1/tasks");
  EXPECT_TRUE(read->changes().empty());
  EXPECT_FALSE(read->remoteID());
  EXPECT_FALSE(read->clientID());
  EXPECT_FALSE(read->isConfirmed());
  EXPECT_FALSE(read->changeSetReferenceMarker());
}

// The description of an answer ends with the full description of its sent change, whose own "sent"
// is (null), so the nesting stops there.
TEST(FHChangeTest, DescriptionNamesAbsentValuesAndTheSentChange) {
  auto sent = std::make_shared<FHChange>(std::nullopt, "C1", "POST", "me/tasks",
                                         boost::json::object{{"local_identifier", "C1"}}, "M");
  auto answer = sent->cloneChangeForResponse();
  answer->setRemoteID("T9");
  answer->setConfirmed(true);
  EXPECT_EQ(sent->description(),
            R"(<FHChange POST, me/tasks, rID: (null), cID: C1, confirmed: NO, changes: )"
            R"({"local_identifier":"C1"}, marker: M, sent: (null)>)");
  EXPECT_EQ(answer->description(),
            R"(<FHChange POST, me/tasks, rID: T9, cID: C1, confirmed: YES, changes: )"
            R"({"local_identifier":"C1"}, marker: M, sent: )" +
                sent->description() + ">");
}

TEST(FHChangeTest, SetChangesKeepsTheStorageOfTheAnswer) {
  // Boost.JSON moves an object without copying only while the memory resource stays the same. The
  // separate arena therefore reveals a setter that assigns into an object on the default resource.
  auto arena = boost::json::make_shared_resource<boost::json::monotonic_resource>();
  boost::json::value answer = boost::json::parse(R"({"id":"T1","title":"Tea"})", arena);
  FHChange change(std::nullopt, std::nullopt, "GET", "me/tasks", {}, std::nullopt);
  // The address of the first member is noted before the move; finding it again afterwards proves
  // that the storage itself was handed over.
  const void* members = &*answer.as_object().begin();
  change.setChanges(std::move(answer.as_object()));
  EXPECT_EQ(&*change.changes().begin(), members) << "the object was copied, not taken";
  EXPECT_EQ(change.changes().at("title"), "Tea");
}

}  // namespace
