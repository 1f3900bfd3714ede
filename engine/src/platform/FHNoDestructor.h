#pragma once

#include <new>
#include <utility>

// Holds a function-local static that is never destroyed. The engine's queues may still run
// while the process runs its exit handlers; a static they read must outlive them, or a batch
// completing at exit reads freed memory. The memory stays reachable, so leak checkers are quiet.
template <typename T>
class FHNoDestructor {
 public:
  template <typename... Args>
  explicit FHNoDestructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  FHNoDestructor(const FHNoDestructor&) = delete;
  FHNoDestructor& operator=(const FHNoDestructor&) = delete;
  ~FHNoDestructor() = default;

  T& operator*() { return *get(); }
  const T& operator*() const { return *get(); }
  T* operator->() { return get(); }
  const T* operator->() const { return get(); }
  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
  const T* get() const { return std::launder(reinterpret_cast<const T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};
