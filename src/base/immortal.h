#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace plax {

// A function-local static whose destructor never runs. A host may call exit() while library threads
// are alive, and those must not find their process-wide state destroyed under them.
//
//   static Immortal<Registry> registry;
template <typename T>
class Immortal {
 public:
  template <typename... Args>
  explicit Immortal(Args&&... args) : object_(new(storage_) T(std::forward<Args>(args)...)) {}
  Immortal(const Immortal&) = delete;
  Immortal& operator=(const Immortal&) = delete;

  T& operator*() const { return *object_; }
  T* operator->() const { return object_; }

 private:
  alignas(T) std::byte storage_[sizeof(T)];
  T* object_;
};

}  // namespace plax
