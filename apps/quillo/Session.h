// The store of one quillo run: the main context, the me-user, records found by their short
// ids, and the one save of a command.
//
// start() opens the store of the selected data folder (its lock held) and, on the first run
// in a folder, starts the unregistered user with the starter lists. A command then reads and
// edits records of the main context and calls save() once: every edit of the command goes to
// the store in one transaction, or none does. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "fhapi/FHManagedObjectContext.h"
#include "fhapi/FHNotificationCenter.h"
#include "fhapi/FHReminder.h"
#include "fhapi/FHShare.h"
#include "fhapi/FHTask.h"
#include "fhapi/FHTaskList.h"
#include "fhapi/FHUser.h"

namespace quillo {

class Session {
 public:
  // CommandError (kExitStore) when the store cannot be opened.
  static std::unique_ptr<Session> start();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  FHManagedObjectContext& context() const { return *moc_; }
  std::shared_ptr<FHUser> me() const;

  // The live record of that id, or CommandError naming what was asked for.
  std::shared_ptr<FHTask> task(std::string_view id) const;
  std::shared_ptr<FHReminder> reminder(std::string_view id) const;
  // A list by its id, or the inbox for "inbox".
  std::shared_ptr<FHTaskList> listOrInbox(std::string_view id) const;
  // A stored list (the inbox refused).
  std::shared_ptr<FHTaskList> list(std::string_view id) const;
  std::shared_ptr<FHShare> share(std::string_view id) const;

  // Writes the command's edits in one transaction. When the store refuses, every edit is
  // dropped and CommandError (kExitStore) says why.
  void save();
  // Drops every unsaved edit.
  void discard();

 private:
  explicit Session(FHManagedObjectContext* moc);
  FHStoredObject::Ptr record(std::string_view id, char kind) const;

  FHManagedObjectContext* moc_;
  FHNotificationCenter::Token resetObserver_ = 0;
  bool storeWasReset_ = false;
};

}  // namespace quillo
