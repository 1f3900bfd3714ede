// What the record loaders share: readers of the service's JSON (the kinds a loader accepts for
// one member, and the conversion of a JSON value into the store's FHValue for transformable
// attributes and setting values), and the lookup of a related record through the loader cache.
//
// The "nothing" readers go through jsonForKey, so a JSON null reads as a missing member;
// rawMember does not, for the few members that are read as they arrived. Plain functions of
// the caller's thread.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "fhapi/FHCollections.h"
#include "fhapi/FHManagedObject.h"
#include "fhapi/FHValue.h"

namespace fh_loader {

// The member as it arrived (a JSON null included), or nullptr when it is absent.
inline const boost::json::value* rawMember(const boost::json::object& json, std::string_view key) {
  return json.if_contains(key);
}

// A string member that is not empty, viewed in place.
inline std::optional<std::string_view> nonEmptyText(const boost::json::object& json,
                                                    std::string_view key) {
  const boost::json::value* value = jsonForKey(json, key);
  if (!value || !value->is_string() || value->get_string().empty()) return std::nullopt;
  return std::string_view(value->get_string());
}

// The text of a value that is a string; nothing for any other value or none.
inline std::optional<std::string> textOf(const boost::json::value* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

// A member that is a string, or nothing.
inline std::optional<std::string> textOrNothing(const boost::json::object& json,
                                                std::string_view key) {
  return textOf(jsonForKey(json, key));
}

// A boolean member; numbers count as flags (non-zero is YES), as the service's older answers
// send them.
inline std::optional<bool> flagOf(const boost::json::value* value) {
  if (!value) return std::nullopt;
  if (value->is_bool()) return value->get_bool();
  if (value->is_int64()) return value->get_int64() != 0;
  if (value->is_uint64()) return value->get_uint64() != 0;
  if (value->is_double()) return value->get_double() != 0.0;
  return std::nullopt;
}
inline std::optional<bool> flagOrNothing(const boost::json::object& json, std::string_view key) {
  return flagOf(jsonForKey(json, key));
}

// A number member (a flag reads as 0 or 1), or nothing.
inline std::optional<double> numberOrNothing(const boost::json::object& json,
                                             std::string_view key) {
  const boost::json::value* value = jsonForKey(json, key);
  if (!value) return std::nullopt;
  if (value->is_double()) return value->get_double();
  if (value->is_int64()) return static_cast<double>(value->get_int64());
  if (value->is_uint64()) return static_cast<double>(value->get_uint64());
  if (value->is_bool()) return value->get_bool() ? 1.0 : 0.0;
  return std::nullopt;
}

// The JSON value as an FHValue of the same kinds: null stays the null marker, integers stay
// integers (one beyond the 64-bit signed range becomes a double), objects become dictionaries.
inline FHValue valueFromJSON(const boost::json::value& json) {
  switch (json.kind()) {
    case boost::json::kind::null:
      return FHValue();
    case boost::json::kind::bool_:
      return FHValue(json.get_bool());
    case boost::json::kind::int64:
      return FHValue(static_cast<long long>(json.get_int64()));
    case boost::json::kind::uint64: {
      std::uint64_t n = json.get_uint64();
      if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return FHValue(static_cast<long long>(n));
      return FHValue(static_cast<double>(n));
    }
    case boost::json::kind::double_:
      return FHValue(json.get_double());
    case boost::json::kind::string:
      return FHValue(std::string(json.get_string()));
    case boost::json::kind::array: {
      FHValue::Array items;
      items.reserve(json.get_array().size());
      for (const auto& item : json.get_array()) items.push_back(valueFromJSON(item));
      return FHValue(std::move(items));
    }
    case boost::json::kind::object: {
      FHValue::Dictionary members;
      for (const auto& member : json.get_object())
        members.insert_or_assign(std::string(member.key()), valueFromJSON(member.value()));
      return FHValue(std::move(members));
    }
  }
  return FHValue();
}

// A related record named by its remote identifier: from the loader cache when it holds one of
// class T, else fetched in `moc` (or, with `create`, fetched or made) and then kept in the
// cache. `fromCache` tells which way it came.
template <class T>
struct Related {
  std::shared_ptr<T> record;
  bool fromCache = false;
};
template <class T>
Related<T> relatedRecord(const std::string& remoteID, FHManagedObjectContext* moc,
                         FHLoaderCache* cache, bool create) {
  if (cache)
    if (auto cached = std::dynamic_pointer_cast<T>(cache->objectForKey(remoteID)))
      if (cached->managedObjectContext() == moc) return {std::move(cached), true};
  std::shared_ptr<T> record = create ? T::fetchOrCreateEntityWithRemoteID(remoteID, moc)
                                     : T::fetchEntityWithRemoteID(remoteID, moc);
  if (record && cache) cache->setObject(record, remoteID);
  return {std::move(record), false};
}

}  // namespace fh_loader
