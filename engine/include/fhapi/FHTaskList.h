// FHTaskList: a list of tasks and the unit of sharing. Own lists belong to the me-user; foreign
// ones arrive through shares. Tasks without a list belong to the inbox, one in-memory list
// (`sharedInbox`) that is never stored.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "fhapi/FHResource.h"

class FHPredicate;

enum FHRecipientStatus : int {
  FHRecipientStatusAccepted = 0,
  FHRecipientStatusPending = 1,
  FHRecipientStatusMembers = 2,
};

class FHTaskList : public FHRecordClass<FHTaskList, FHResource> {
 public:
#define FH_ENTITY_TABLE "fhapi/entities/FHTaskList.def"
#include "fhapi/FHEntityMembers.h"

  // The one inbox list: remote id "inbox", in no context. Main thread only.
  static std::shared_ptr<FHTaskList> sharedInbox();
  // Top-level undeleted tasks without a list, from the main context.
  static std::vector<std::shared_ptr<FHTask>> inboxTasks();
  static std::vector<std::shared_ptr<FHTask>> inboxTasksWithPredicate(
      std::shared_ptr<const FHPredicate> predicate);
  // The five starter lists of a new account, saved in the main context.
  static void createPrePopulatedLists();

  bool isShareable() const;
  bool isShared() const;
  bool isPrePopulated() const { return prePopulatedValue(); }
  std::vector<std::shared_ptr<FHShare>> undeletedShares() const;
  std::shared_ptr<FHShare> shareForUser(const std::shared_ptr<FHUser>& user) const;
  std::shared_ptr<FHShare> shareForProviderIdentifier(const std::string& identifier) const;
  bool isUserOrProviderInvited(
      const std::variant<std::shared_ptr<FHUser>, std::string>& userOrProvider) const;
  bool isUserOwner(const std::shared_ptr<FHUser>& user) const;
  std::vector<std::shared_ptr<FHUser>> recipientsForStatus(int status) const;
  std::vector<std::shared_ptr<FHUser>> recentRecipients() const;
  // Users known only through an outside provider go last; equal ones keep their order.
  static std::vector<std::shared_ptr<FHUser>>& pushProvidersToBottom(
      std::vector<std::shared_ptr<FHUser>>& users);
  // Open top-level tasks by position (the inbox's when this is the inbox).
  std::vector<std::shared_ptr<FHTask>> orderableChildrenInSortedOrder() const;
  FHOrderableChildren orderableChildrenForReordering() const override;

  // Starter lists take "localId:prepopulated:<me remote id>:List:<key>".
  std::string generateClientIDForObject() const override;
  // Own list: its tasks and shares are deleted too; someone else's: the local copies go and
  // the user's own share is deleted (which leaves the list at the service).
  void softDelete() override;
  bool loadFromDictionary(const boost::json::object& json, FHLoaderCache* cache) override;
};
using FHTaskListAttributes = FHTaskList::Attributes;
using FHTaskListRelationships = FHTaskList::Relationships;
using FHTaskListFetchedProperties = FHTaskList::FetchedProperties;
