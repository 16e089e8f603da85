#pragma once

#include <memory>
#include <mutex>

#include "base/at_exit.h"
#include "base/immortal.h"

namespace ubrik {

// One process-wide instance of T, created on first use and released by the current AtExitManager;
// a later use creates a new one. Nothing is destroyed at process exit, so a host that never cleans
// up leaves the instance intact for the threads that still use it. Thread-safe.
//
// Either derive (`class Foo : public Singleton<Foo>`) or call `Singleton<Foo>::GetInstance()`.
template <typename T>
class Singleton {
 public:
  // T's constructor may use other singletons, but not this one. If it throws, the next call
  // retries.
  static std::shared_ptr<T> GetInstance() {
    if (std::shared_ptr<T> existing = GetExistingInstance()) return existing;
    const std::lock_guard creating(holder().creation_mutex);
    if (std::shared_ptr<T> existing = GetExistingInstance()) return existing;
    std::shared_ptr<T> created(new T());
    Exchange(created);
    AtExitManager::RegisterCallback([] { Exchange(nullptr); });
    return created;
  }

  // Null when there is no instance; for callers that must not bring one back during clean-up.
  static std::shared_ptr<T> GetExistingInstance() {
    const std::lock_guard lock(holder().mutex);
    return holder().instance;
  }

 private:
  struct Holder {
    std::mutex creation_mutex;
    std::mutex mutex;
    std::shared_ptr<T> instance;
  };

  static Holder& holder() {
    static plax::Immortal<Holder> holder;
    return *holder;
  }

  // The old instance is returned so that it dies outside the lock.
  static std::shared_ptr<T> Exchange(std::shared_ptr<T> instance) {
    const std::lock_guard lock(holder().mutex);
    holder().instance.swap(instance);
    return instance;
  }
};

}  // namespace ubrik
