/*
 * Looks up JSON members so that a missing key, a JSON null and a parent that is no object give the
 * same answer, nullptr. The pointer overload takes that nullptr back in, so lookups can be nested.
 * The helpers below turn values into text and report inserts that lack a key or an object to
 * FHReportError, under Objective-C method signatures.
 */
#include "fhapi/FHCollections.h"

#include "platform/FHReport.h"

const boost::json::value* jsonForKey(const boost::json::object& object, std::string_view key) {
  const boost::json::value* member = object.if_contains(key);
  if (!member || member->is_null()) return nullptr;
  // Points into the object's own storage, so the result is valid only while the object lives
  // unchanged.
  return member;
}

const boost::json::value* jsonForKey(const boost::json::value& object, std::string_view key) {
  // A null may arrive in place of an object, as JSON null or as the text "<null>"; neither has
  // members.
  const boost::json::object* members = object.if_object();
  if (!members) return nullptr;
  return jsonForKey(*members, key);
}

const boost::json::value* jsonForKey(const boost::json::value* object, std::string_view key) {
  return object ? jsonForKey(*object, key) : nullptr;
}

namespace fh_collections_detail {

std::string describe(const boost::json::value& v) {
  // Strings go out bare; serialize would wrap them in quotes and escape them.
  if (const boost::json::string* text = v.if_string()) return std::string(text->c_str());
  return boost::json::serialize(v);
}

std::string describe(const FHValue& v) {
  if (const std::string* text = v.get<std::string>()) return *text;
  return v.description();
}

void reportMissingDictionaryInsert(bool keyMissing, bool objectMissing, const std::string& other) {
  static constexpr const char* kSignature =
      "-[NSMutableDictionary(Extensions) setValidObject:forKey:]";
  // When only one is missing, other goes into the report. The last branch is also the one that two
  // false flags would reach.
  if (keyMissing && objectMissing) {
    FHReportError("Tried to add `nil` as key and value to NSMutableDictionary.", "(null)", "(null)",
                  kSignature);
  } else if (keyMissing) {
    FHReportError("Tried to add `nil` as key to NSMutableDictionary.", other, "(null)", kSignature);
  } else {
    FHReportError("Tried to add `nil` as object to NSMutableDictionary.", other, "(null)",
                  kSignature);
  }
}

void reportMissingArrayInsert() {
  FHReportError("Tried to add `nil` to NSMutableArray.", "(null)", "(null)",
                "-[NSMutableArray(Extensions) addValidObject:]");
}

void reportMissingSetInsert() {
  FHReportError("Tried to add `nil` to NSMutableSet.", "(null)", "(null)",
                "-[NSMutableSet(Extensions) addValidObject:]");
}

}  // namespace fh_collections_detail
