// Helpers for service JSON and the standard containers.
//
// jsonForKey reads a member of a parsed answer, a JSON null reading as nothing.
// setValidObject and addValidObject insert into a container only when the value (and key) is
// present; a missing one is skipped with the engine's error report ("ELog: ..."), so a bad
// answer never plants an empty value in a record. The set helpers build, unite and map sets.
//
// "Missing" is spelt the way the caller holds the value: an empty std::optional, a null pointer
// (raw, shared or unique), std::nullopt or nullptr. Any other argument is present as it is.
//
//   const boost::json::value* title = jsonForKey(task, "title");  // nullptr for null/absent
//   setValidObject(row, maybeTitle, std::string("title"));         // reports when empty
//
// None of these keep state; they run on the thread that owns the container.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_set>
#include <utility>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "fhapi/FHValue.h"

// ---- JSON ----

// The member `key` of `object`: nullptr when the receiver is not a JSON object (a null that
// arrived in place of one, including the text "<null>"), when the key is absent, or when the
// member is JSON null. The pointer is into `object` and lives as long as it.
const boost::json::value* jsonForKey(const boost::json::value& object, std::string_view key);
const boost::json::value* jsonForKey(const boost::json::object& object, std::string_view key);
// Missing receiver: nothing.
const boost::json::value* jsonForKey(const boost::json::value* object, std::string_view key);

// ---- presence of a "maybe" argument ----

namespace fh_collections_detail {

template <typename T>
struct Maybe {  // a plain value: always present
  static bool present(const T&) { return true; }
  static const T& get(const T& v) { return v; }
};
template <typename T>
struct Maybe<std::optional<T>> {
  static bool present(const std::optional<T>& v) { return v.has_value(); }
  static const T& get(const std::optional<T>& v) { return *v; }
};
template <typename T>
struct Maybe<T*> {
  static bool present(T* v) { return v != nullptr; }
  static const T& get(T* v) { return *v; }
};
template <typename T>
struct Maybe<std::shared_ptr<T>> {
  static bool present(const std::shared_ptr<T>& v) { return v != nullptr; }
  static const T& get(const std::shared_ptr<T>& v) { return *v; }
};
template <typename T, typename D>
struct Maybe<std::unique_ptr<T, D>> {
  static bool present(const std::unique_ptr<T, D>& v) { return v != nullptr; }
  static const T& get(const std::unique_ptr<T, D>& v) { return *v; }
};
template <typename M>
using MaybeOf = Maybe<std::remove_cvref_t<M>>;
// nullptr and std::nullopt as arguments: missing, with no value to reach.
template <typename M>
inline constexpr bool kAlwaysMissing = std::is_same_v<std::remove_cvref_t<M>, std::nullptr_t> ||
                                       std::is_same_v<std::remove_cvref_t<M>, std::nullopt_t>;
template <typename M>
bool isPresent(const M& m) {
  if constexpr (kAlwaysMissing<M>) {
    return false;
  } else {
    return MaybeOf<M>::present(m);
  }
}

// A readable text of a value for the reports.
std::string describe(const boost::json::value& v);
std::string describe(const FHValue& v);
inline std::string describe(std::string_view v) {
  return std::string(v);
}
inline std::string describe(const std::string& v) {
  return v;
}
inline std::string describe(const char* v) {
  return v ? std::string(v) : "(null)";
}
template <typename T>
std::string describe(const T& v) {
  if constexpr (requires(std::ostream & o) { o << v; }) {
    std::ostringstream out;
    out << v;
    return out.str();
  } else {
    return std::string("<") + typeid(T).name() + ">";
  }
}

// The reports of the guarded inserts (error reports of the engine).
void reportMissingDictionaryInsert(bool keyMissing, bool objectMissing, const std::string& other);
void reportMissingArrayInsert();
void reportMissingSetInsert();

template <typename C>
concept SetLike = requires(C& c, const typename C::key_type& k) {
  typename C::key_type;
  c.insert(k);
  c.count(k);
};

}  // namespace fh_collections_detail

// ---- guarded inserts ----

// Stores `object` under `key` when both are present (replacing what was there); otherwise
// stores nothing and makes the error report. Works for boost::json::object, std::map,
// std::unordered_map and FHValue::Dictionary.
template <typename Dictionary, typename Object, typename Key>
void setValidObject(Dictionary& dictionary, const Object& object, const Key& key) {
  namespace d = fh_collections_detail;
  const bool haveObject = d::isPresent(object);
  const bool haveKey = d::isPresent(key);
  std::string other;
  if constexpr (!d::kAlwaysMissing<Object> && !d::kAlwaysMissing<Key>) {
    if (haveObject && haveKey) {
      dictionary.insert_or_assign(d::MaybeOf<Key>::get(key), d::MaybeOf<Object>::get(object));
      return;
    }
  }
  if constexpr (!d::kAlwaysMissing<Object>) {
    if (haveObject) other = d::describe(d::MaybeOf<Object>::get(object));
  }
  if constexpr (!d::kAlwaysMissing<Key>) {
    if (haveKey) other = d::describe(d::MaybeOf<Key>::get(key));
  }
  d::reportMissingDictionaryInsert(!haveKey, !haveObject, other);
}

// Appends (sequences: std::vector, boost::json::array, ...) or inserts (sets) `object` when it
// is present; otherwise leaves the container as it is and makes the error report.
template <typename Container, typename Object>
void addValidObject(Container& container, const Object& object) {
  namespace d = fh_collections_detail;
  if (!d::isPresent(object)) {
    if constexpr (d::SetLike<Container>) {
      d::reportMissingSetInsert();
    } else {
      d::reportMissingArrayInsert();
    }
    return;
  }
  if constexpr (!d::kAlwaysMissing<Object>) {
    if constexpr (d::SetLike<Container>) {
      container.insert(d::MaybeOf<Object>::get(object));
    } else {
      container.push_back(d::MaybeOf<Object>::get(object));
    }
  }
}

// ---- sets ----

// A new set holding every element of every array, in the platform's list form: the list ends at
// its first null entry, so a null first array gives an empty set. The element type comes from
// the first array; pass `Set` to choose the set type (std::unordered_set by default).
//   setWithObjectsFromArrays(&ids, &moreIds, nullptr)
template <typename Set = void, typename First, typename... Rest>
auto setWithObjectsFromArrays(const First* first, Rest... rest) {
  using Result =
      std::conditional_t<std::is_void_v<Set>, std::unordered_set<typename First::value_type>, Set>;
  Result result;
  bool ended = false;
  auto add = [&](auto array) {
    if constexpr (std::is_same_v<decltype(array), std::nullptr_t>) {
      ended = true;
    } else {
      if (!array) ended = true;
      if (!ended) result.insert(array->begin(), array->end());
    }
  };
  add(first);
  (add(rest), ...);
  return result;
}

// A new set, the union of the given sets; the list ends at its first null entry.
template <typename Set, typename... Rest>
Set setWithUnionOfSets(const Set* first, Rest... rest) {
  return setWithObjectsFromArrays<Set>(first, rest...);
}

// A new set of fn(element) for every element; an element for which fn gives nothing (an empty
// optional or a null pointer) contributes nothing.
template <typename Set, typename Fn>
auto mapWithBlock(const Set& set, Fn&& fn) {
  using Returned = std::remove_cvref_t<std::invoke_result_t<Fn&, const typename Set::value_type&>>;
  using M = fh_collections_detail::Maybe<Returned>;
  using Element = std::remove_cvref_t<decltype(M::get(std::declval<const Returned&>()))>;
  std::unordered_set<Element> result;
  result.reserve(set.size());
  for (const auto& element : set) {
    Returned mapped = fn(element);
    if (M::present(mapped)) result.insert(M::get(mapped));
  }
  return result;
}

// True when some element (a pointer to a polymorphic object) is a T or of a class derived
// from T.
template <typename T, typename Set>
bool containsKindOfClass(const Set& set) {
  for (const auto& element : set) {
    if (element && dynamic_cast<const T*>(&*element)) return true;
  }
  return false;
}

// True when some element (a pointer to a polymorphic object) is exactly a T.
template <typename T, typename Set>
bool containsMemberOfClass(const Set& set) {
  for (const auto& element : set) {
    if (element && typeid(*element) == typeid(T)) return true;
  }
  return false;
}
