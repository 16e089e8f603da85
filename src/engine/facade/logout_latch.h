// Tells the thread that ends an engine when the session has finished its logout. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace plax {

class LogoutLatch {
 public:
  // Before the logout is asked for.
  void arm() {
    const std::lock_guard lock(mutex_);
    done_ = false;
  }
  // On the session thread, once the logout has gone out.
  void release() {
    const std::lock_guard lock(mutex_);
    done_ = true;
    released_.notify_all();
  }
  // False when `limit` ran out first.
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return released_.wait_for(lock, limit, [this] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool done_ = false;
};

}  // namespace plax
