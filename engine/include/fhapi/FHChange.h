// FHChange: one REST operation of a batch call, or one record of its answer.
//
// The outgoing side of a sync builds one change per operation (a create, update or delete of
// a record, or the read of a collection); the batch answer parser turns each result back into
// changes that describe what the service answered, one per record touched, each linked to the
// change it answers (sentChange). Changes move between the sync-manager queue, the main thread
// and the request-processing queue, one owner at a time; they are not locked.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/json/object.hpp>

#include "fhapi/FHError.h"
#include "fhapi/FHObjectID.h"

class FHEntityDescription;

class FHChange : public std::enable_shared_from_this<FHChange> {
 public:
  using Ptr = std::shared_ptr<FHChange>;

  // An outgoing change, not confirmed, without entity.
  FHChange(std::optional<std::string> remoteID, std::optional<std::string> clientID,
           std::string method, std::string url, boost::json::object changes,
           std::optional<std::string> referenceMarker);

  static Ptr changeWithRemoteID(std::optional<std::string> remoteID,
                                std::optional<std::string> clientID, std::string method,
                                std::string url, bool isConfirmed, boost::json::object changes,
                                const FHEntityDescription* entity,
                                std::optional<std::string> referenceMarker);
  // A read of the collections `url` depends on, for the record `triggerObjectID`.
  static Ptr dependencyRequestChangeWithURL(std::string url, const FHEntityDescription* entity,
                                            FHObjectID triggerObjectID);

  // The answer record of this change (which must be held by a shared_ptr): same identifiers,
  // method, url, confirmation, parameters, entity, marker and trigger; its sentChange is this
  // change.
  Ptr cloneChangeForResponse() const;

  const std::optional<std::string>& remoteID() const { return remoteID_; }
  void setRemoteID(std::optional<std::string> v) { remoteID_ = std::move(v); }
  const std::optional<std::string>& clientID() const { return clientID_; }
  void setClientID(std::optional<std::string> v) { clientID_ = std::move(v); }
  const std::string& method() const { return method_; }
  void setMethod(std::string v) { method_ = std::move(v); }
  const std::string& url() const { return url_; }
  void setUrl(std::string v) { url_ = std::move(v); }
  // Outgoing: the operation's parameters. Answered: the record as the service returned it.
  const boost::json::object& changes() const { return changes_; }
  boost::json::object& changes() { return changes_; }
  // Takes `v` with the storage it lives in (an answer's arena stays shared, never copied).
  void setChanges(boost::json::object v) noexcept;
  const FHEntityDescription* entity() const { return entity_; }
  void setEntity(const FHEntityDescription* v) { entity_ = v; }
  bool isConfirmed() const { return confirmed_; }
  void setConfirmed(bool v) { confirmed_ = v; }
  const std::optional<FHError>& error() const { return error_; }
  void setError(std::optional<FHError> v) { error_ = std::move(v); }
  // The HTTP status the service answered this operation with; 0 before an answer.
  long statusCode() const { return statusCode_; }
  void setStatusCode(long v) { statusCode_ = v; }
  const std::shared_ptr<const FHChange>& sentChange() const { return sentChange_; }
  void setSentChange(std::shared_ptr<const FHChange> v) { sentChange_ = std::move(v); }
  const std::optional<std::string>& changeSetReferenceMarker() const { return marker_; }
  void setChangeSetReferenceMarker(std::optional<std::string> v) { marker_ = std::move(v); }
  const FHObjectID& triggerObjectID() const { return triggerObjectID_; }
  void setTriggerObjectID(FHObjectID v) { triggerObjectID_ = std::move(v); }
  bool isDependencyRequest() const { return triggerObjectID_.isValid(); }

  // "<FHChange GET, me/tasks, rID: ..., cID: ..., confirmed: NO, changes: {...}, marker: ...,
  // sent: ...>"; absent values read "(null)".
  std::string description() const;

 private:
  std::optional<std::string> remoteID_;
  std::optional<std::string> clientID_;
  std::string method_;
  std::string url_;
  boost::json::object changes_;
  const FHEntityDescription* entity_ = nullptr;
  bool confirmed_ = false;
  std::optional<FHError> error_;
  long statusCode_ = 0;
  std::shared_ptr<const FHChange> sentChange_;
  std::optional<std::string> marker_;
  FHObjectID triggerObjectID_;
};
