/*
 * Builds, copies and prints the object that stands for one service request and, later, for its
 * answer. Both factories end in changeWithRemoteID, which puts the object under a shared_ptr;
 * cloneChangeForResponse relies on that, because it links the copy back to the sent change through
 * shared_from_this. The copy has parameters of its own, so setChanges can give the answer new
 * contents while the sent change keeps what was asked for.
 */
#include "fhapi/FHChange.h"

#include <memory>

#include <boost/json/serialize.hpp>

FHChange::FHChange(std::optional<std::string> remoteID, std::optional<std::string> clientID,
                   std::string method, std::string url, boost::json::object changes,
                   std::optional<std::string> referenceMarker)
    : remoteID_(std::move(remoteID)),
      clientID_(std::move(clientID)),
      method_(std::move(method)),
      url_(std::move(url)),
      changes_(std::move(changes)),
      marker_(std::move(referenceMarker)) {}

FHChange::Ptr FHChange::changeWithRemoteID(std::optional<std::string> remoteID,
                                           std::optional<std::string> clientID, std::string method,
                                           std::string url, bool isConfirmed,
                                           boost::json::object changes,
                                           const FHEntityDescription* entity,
                                           std::optional<std::string> referenceMarker) {
  auto change =
      std::make_shared<FHChange>(std::move(remoteID), std::move(clientID), std::move(method),
                                 std::move(url), std::move(changes), std::move(referenceMarker));
  // Kept as a plain pointer, with no ownership taken. It may be null: the dependency loader passes
  // null when its share has no context.
  change->entity_ = entity;
  change->confirmed_ = isConfirmed;
  return change;
}

// The read starts unconfirmed, with no identifiers or parameters. What ties its answer to a record
// is the trigger's object ID, by which confirmFetchedDependencies finds the share again.
FHChange::Ptr FHChange::dependencyRequestChangeWithURL(std::string url,
                                                       const FHEntityDescription* entity,
                                                       FHObjectID triggerObjectID) {
  auto change = changeWithRemoteID(std::nullopt, std::nullopt, "GET", std::move(url), false, {},
                                   entity, std::nullopt);
  change->triggerObjectID_ = std::move(triggerObjectID);
  return change;
}

void FHChange::setChanges(boost::json::object v) noexcept {
  // Move assignment would copy between different storages; moving in by construction steals.
  std::destroy_at(&changes_);
  // Until this line ends changes_ is not a live object, so nothing may read it or throw in
  // between. The new value came in by value and does not depend on the destroyed one.
  std::construct_at(&changes_, std::move(v));
}

FHChange::Ptr FHChange::cloneChangeForResponse() const {
  // The parameters are copied into the storage they live in (for an answer, the answer's
  // arena), so a clone costs no allocation of its own beyond that.
  auto clone = changeWithRemoteID(remoteID_, clientID_, method_, url_, confirmed_, changes_,
                                  entity_, marker_);
  clone->sentChange_ = shared_from_this();
  // The factory has no parameter for this, so it is copied by hand; without it the answer to a
  // dependency read could not find its share.
  clone->triggerObjectID_ = triggerObjectID_;
  return clone;
}

namespace {

std::string text(const std::optional<std::string>& value) {
  return value ? *value : "(null)";
}

}  // namespace

// Absent values print as (null), which keeps them apart from empty strings. The sent change prints
// itself inside this text, so an answer shows both sides.
std::string FHChange::description() const {
  return "<FHChange " + method_ + ", " + url_ + ", rID: " + text(remoteID_) +
         ", cID: " + text(clientID_) + ", confirmed: " + (confirmed_ ? "YES" : "NO") +
         ", changes: " + boost::json::serialize(changes_) + ", marker: " + text(marker_) +
         ", sent: " + (sentChange_ ? sentChange_->description() : "(null)") + ">";
}
