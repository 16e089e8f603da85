#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/call_logged.h"

namespace Net {

// Stands between the loop thread and an object that any thread may destroy, the loop thread
// included, from inside the very call. The object and the loop share it.
class CallGate {
 public:
  // Calls `function` unless the gate is closed; an exception is logged under `caller`.
  template <typename Function>
  void call(const char* caller, Function&& function) {
    std::unique_lock lock(mutex_);
    if (closed_) return;
    inside_ = std::this_thread::get_id();
    lock.unlock();
    plax::call_logged(caller, std::forward<Function>(function));
    lock.lock();
    inside_ = {};
    left_.notify_all();
  }

  // No call starts after this, and none is under way on another thread when it returns.
  void close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    left_.wait(lock, [this] {
      return inside_ == std::thread::id() || inside_ == std::this_thread::get_id();
    });
  }

  bool closed() const {
    const std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable left_;
  std::thread::id inside_;
  bool closed_ = false;
};

}  // namespace Net
