// FHCache: a small named, process-wide cache that may forget its entries at any time.
//
// It stands where the desktop platform has a memory-pressure cache: callers must treat a miss
// as normal and make the value again. Nothing here evicts on its own; removeAllObjects() is the
// invalidation the engine offers to the host. Safe for concurrent use from any thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

template <typename V>
class FHCache {
 public:
  explicit FHCache(std::string name) : name_(std::move(name)) {}
  FHCache(const FHCache&) = delete;
  FHCache& operator=(const FHCache&) = delete;

  const std::string& name() const { return name_; }

  std::optional<V> objectForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(std::string(key));
    if (found == entries_.end()) return std::nullopt;
    return found->second;
  }

  // The cached value, or make() stored and returned. make() runs outside the lock, so two
  // threads that miss together may both make one; the later store wins and both values work.
  template <typename Make>
  V objectForKey(std::string_view key, Make&& make) {
    if (auto cached = objectForKey(key)) return std::move(*cached);
    V made = make();
    setObject(made, key);
    return made;
  }

  void setObject(V value, std::string_view key) {
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(std::string(key), std::move(value));
  }
  void removeObjectForKey(std::string_view key) {
    std::lock_guard lock(mutex_);
    entries_.erase(std::string(key));
  }
  void removeAllObjects() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  const std::string name_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, V> entries_;
};
