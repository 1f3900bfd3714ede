// FHUser: a person. The record flagged `me` is the signed-in (or unregistered local) user of
// its context; the others are people the user shares with, assigns to or hears from, made on
// demand by the loaders and never deleted. Users are only loaded from the service, never sent.
// The session token (`authToken`) is a secret kept in the credential store.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fhapi/FHError.h"
#include "fhapi/FHManagedObject.h"

class FHUser : public FHRecordClass<FHUser, FHManagedObject> {
 public:
#define FH_ENTITY_TABLE "fhapi/entities/FHUser.def"
#include "fhapi/FHEntityMembers.h"

  using SuccessBlock = std::function<void()>;
  using FailureBlock = std::function<void(const std::optional<FHError>&)>;
  // How a picture reaches the service and leaves it again; the facade installs both. Without
  // them an upload fails at once (FHErrorCodeUnknownError of kFHAPIErrorDomain) and a removal
  // is only local. Installing is thread-safe; the hooks run on the caller's thread.
  using AvatarUpload = std::function<void(const FHBytes& png, SuccessBlock, FailureBlock)>;
  using AvatarRemoval = std::function<void()>;
  static void setAvatarTransport(AvatarUpload upload, AvatarRemoval removal);

  // The record flagged `me` in the context, or nullptr.
  static std::shared_ptr<FHUser> meUserInManagedObjectContext(FHManagedObjectContext* moc);

  bool isLoggedIn() const;  // has a non-empty authToken
  bool isRegistered() const {
    return registeredValue();
  }
  void setIsRegistered(bool registered) {
    setRegisteredValue(registered);
  }
  bool isEmailConfirmed() const {
    return emailConfirmedValue();
  }
  bool isMe() const {
    return meValue();
  }
  void setIsMe(bool me) {
    setMeValue(me);
  }
  // The name, but nothing for a user known only through a provider.
  std::optional<std::string> shareName() const;
  // The provider identifier of a provider user, else the e-mail address.
  std::optional<std::string> shareEmail() const;
  std::shared_ptr<FHService> facebookService() const;
  // Shares sent and received.
  std::vector<std::shared_ptr<FHShare>> shares() const;
  // The user's undeleted lists by position, then title.
  std::vector<std::shared_ptr<FHTaskList>> orderableChildrenInSortedOrder() const;
  FHOrderableChildren orderableChildrenForReordering() const override;

  // Sets (PNG-encodes) or, with nothing, removes the picture and tells the service, then saves
  // the context. A failed upload puts the previous picture back before `failure` runs; data
  // that is no readable picture changes nothing and fails with FHErrorCodeValidationError.
  // Without a picture the blocks are not called.
  void updateAvatar(const std::optional<FHBytes>& imageData);
  void updateAvatar(const std::optional<FHBytes>& imageData, SuccessBlock success,
                    FailureBlock failure);
  // Downloads the picture (blocking, up to the time-out): from `avatar` itself when direct,
  // else from the service's own avatar address.
  void updateUserImageFromURLWithDirectURL(bool direct);

  bool loadFromDictionary(const boost::json::object& json, FHLoaderCache* cache) override;
  // A new user is nobody's me-user until told: `me` starts as NO, so "me == FALSE" finds it.
  void awakeFromInsert() override;
};
using FHUserAttributes = FHUser::Attributes;
using FHUserRelationships = FHUser::Relationships;
using FHUserFetchedProperties = FHUser::FetchedProperties;
