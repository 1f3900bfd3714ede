// Test support for the task and list records: a store in a temporary folder with one context,
// a manual clock and a movable local time zone, and small makers of users, lists, tasks,
// reminders and shares.
#pragma once

#include <boost/json/parse.hpp>

#include <memory>
#include <optional>
#include <string>

#include "fhapi/FHClock.h"
#include "fhapi/FHDate.h"
#include "fhapi/FHDateFormatter.h"
#include "fhapi/FHReminder.h"
#include "fhapi/FHShare.h"
#include "fhapi/FHTimeZone.h"
#include "fhapi/FHUser.h"
#include "store/FHStoreTestSupport.h"
#include "text/FHDateTestSupport.h"

class FHTasksTest : public FHStoreTest {
 protected:
  void SetUp() override {
    FHStoreTest::SetUp();
    FHClock::setCurrent(clock_);
    placeIn("UTC", utcDate(2013, 5, 7, 10, 20, 30));
    store_ = openStore();
    context_ = contextOn(store_);
  }
  void TearDown() override {
    context_.reset();
    store_.reset();
    FHTimeZone::setDefaultTimeZone(std::nullopt);
    FHClock::setCurrent(nullptr);
    FHDate::invalidateCachedDates();
    FHDateFormatter::invalidateCachedDateFormatters();
    FHStoreTest::TearDown();
  }

  // Moves the machine into `zone` at the instant `now`; the cached days follow.
  void placeIn(const char* zone, FHDate now) {
    FHTimeZone::setDefaultTimeZone(zoneNamed(zone));
    clock_->setNow(now);
    FHDate::invalidateCachedDates();
    FHDateFormatter::invalidateCachedDateFormatters();
  }

  FHManagedObjectContext* moc() const { return context_.get(); }

  std::shared_ptr<FHUser> user(const char* remoteID, const char* name = nullptr,
                               const char* email = nullptr) {
    auto u = FHUser::insertInManagedObjectContext(moc());
    if (remoteID) u->setRemoteID(std::string(remoteID));
    if (name) u->setName(std::string(name));
    if (email) u->setEmail(std::string(email));
    u->setIsMe(false);
    return u;
  }
  std::shared_ptr<FHUser> meUser(const char* remoteID) {
    auto u = user(remoteID, "Me", "me@example.com");
    u->setIsMe(true);
    return u;
  }
  std::shared_ptr<FHTaskList> list(const char* remoteID, const char* title = nullptr) {
    auto l = FHTaskList::insertInManagedObjectContext(moc());
    if (remoteID) l->setRemoteID(std::string(remoteID));
    if (title) l->setTitle(std::string(title));
    return l;
  }
  // A task the service knows (remote id, synced) or, without a remote id, a new local one.
  std::shared_ptr<FHTask> task(const char* remoteID, const char* title = nullptr) {
    auto t = FHTask::insertInManagedObjectContext(moc());
    if (remoteID) {
      t->setRemoteID(std::string(remoteID));
      t->setSyncState(FHSyncStateSynced);
    }
    if (title) t->setTitle(std::string(title));
    return t;
  }
  std::shared_ptr<FHReminder> reminderOf(const std::shared_ptr<FHTask>& t, const char* remoteID) {
    auto r = FHReminder::insertInManagedObjectContext(moc());
    if (remoteID) {
      r->setRemoteID(std::string(remoteID));
      r->setSyncState(FHSyncStateSynced);
    }
    if (t) t->setReminder(r);
    return r;
  }
  std::shared_ptr<FHShare> share(const std::shared_ptr<FHTaskList>& l,
                                 const std::shared_ptr<FHUser>& recipient, bool accepted,
                                 const std::shared_ptr<FHUser>& sender = nullptr) {
    auto s = FHShare::insertInManagedObjectContext(moc());
    s->setRemoteID("share-" + std::to_string(++shareCount_));
    s->setSyncState(FHSyncStateSynced);
    s->setRecipient(recipient);
    if (sender) s->setOwner(sender);
    if (accepted) s->setAcceptedAt(utcDate(2013, 5, 1));
    if (l) l->sharesSet().add(s);
    return s;
  }

  static boost::json::object json(const char* text) { return boost::json::parse(text).as_object(); }

  // Whether the record still lives in the context (not removed, not detached).
  bool isInStore(const std::shared_ptr<FHManagedObject>& record) const {
    return record->managedObjectContext() == moc() && !record->isDeleted();
  }

  std::shared_ptr<FHManualClock> clock_ = std::make_shared<FHManualClock>();
  std::shared_ptr<FHPersistentStoreCoordinator> store_;
  FHManagedObjectContext::Ptr context_;
  int shareCount_ = 0;
};
