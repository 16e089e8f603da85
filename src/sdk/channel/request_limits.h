// What keeps the application's requests from piling up on the voip client thread, where a host that
// asks faster than the call can answer would otherwise grow the thread's queue without end, and
// hold up the join, the leave and the clean-up that queue behind it. Thread-safe.
#pragma once

#include <atomic>

#include "base/thread/request_limits.h"

namespace plax {

// A setting of which only the latest value counts. While one change waits for its thread, a newer
// one only replaces the value, so at most one waits.
template <typename T>
class LatestChange {
 public:
  // Keeps `value`; true when no change waits, and the caller must send one to its thread.
  bool Offer(T value) {
    value_ = value;
    return !waiting_.exchange(true);
  }
  // On the thread of the change: the value to apply. An Offer that comes after it sends again.
  T Take() {
    waiting_ = false;
    return value_;
  }

 private:
  std::atomic<T> value_{};
  std::atomic<bool> waiting_ = false;
};

}  // namespace plax
