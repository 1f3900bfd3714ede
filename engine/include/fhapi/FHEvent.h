// FHEvent: an entry of the activity stream: a message with links, who caused it and the share
// it concerns. Locally an event only changes by being read or deleted.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fhapi/FHEventMessage.h"
#include "fhapi/FHManagedObject.h"

class FHEvent : public FHRecordClass<FHEvent, FHManagedObject> {
 public:
#define FH_ENTITY_TABLE "fhapi/entities/FHEvent.def"
#include "fhapi/FHEntityMembers.h"

  // The extra data of the event (a dictionary), or the null marker.
  FHValue data() const {
    return dataData();
  }
  bool isRead() const {
    return readBoolValue();
  }
  void setRead(bool read) {
    setReadBoolValue(read);
  }
  bool isSystem() const {
    return systemBoolValue();
  }
  bool notify() const {
    return notifyBoolValue();
  }
  bool hasShare() const {
    return share() != nullptr;
  }
  bool isTriggerSystemRegistered() const {
    return trigger() == "system:registered";
  }
  bool isTriggerSystemEmailUnconfirmed() const {
    return trigger() == "system:unconfirmed";
  }
  bool isTriggerShareDeleted() const {
    return trigger() == "share:deleted";
  }
  std::optional<std::string> localizedMessage() const {
    return message();
  }

  // The rendered message (styled text, cached archives and heights by width and font): the
  // event's message, links and its two stored caches. Operations that change the caches are
  // forwarded here so that the new caches are stored with the event.
  FHEventMessage eventMessage() const {
    return FHEventMessage(message(), links(), attributedStringCache(),
                          attributedStringHeightCache());
  }
  FHAttributedString attributedStringForEventMessage() const {
    return eventMessage().attributedStringForEventMessage();
  }
  std::optional<FHAttributedString> cachedEventMessageAttributedString() const {
    return eventMessage().cachedEventMessageAttributedString();
  }
  void updateCachedEventMessageAttributedStringWithWidth(double width, const std::string& fontName,
                                                         const std::string& fontNameFallback,
                                                         double fontSize) {
    withCaches([&](FHEventMessage& m) {
      m.updateCachedEventMessageAttributedStringWithWidth(width, fontName, fontNameFallback,
                                                          fontSize);
      return 0L;
    });
  }
  void updateCachedEventMessageAttributedString() {
    withCaches([](FHEventMessage& m) {
      m.updateCachedEventMessageAttributedString();
      return 0L;
    });
  }
  long heightForEventMessageAttributedStringWithWidth(double width, const std::string& fontName,
                                                      const std::string& fontNameFallback,
                                                      double fontSize) {
    return withCaches([&](FHEventMessage& m) {
      return m.heightForEventMessageAttributedStringWithWidth(width, fontName, fontNameFallback,
                                                              fontSize);
    });
  }
  long heightForEventMessageAttributedString() {
    return withCaches([](FHEventMessage& m) { return m.heightForEventMessageAttributedString(); });
  }

  bool loadFromDictionary(const boost::json::object& json, FHLoaderCache* cache) override;

 private:
  template <class Operation>
  long withCaches(Operation operation) {
    auto m = eventMessage();
    long result = operation(m);
    if (m.cachesChanged()) {
      setAttributedStringCache(m.attributedStringCache());
      setAttributedStringHeightCache(m.attributedStringHeightCache());
    }
    return result;
  }
};
using FHEventAttributes = FHEvent::Attributes;
using FHEventRelationships = FHEvent::Relationships;
using FHEventFetchedProperties = FHEvent::FetchedProperties;
