#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/qos/qos_callbacks.h"

namespace plax {

// Holds the callbacks that a step of the QoS layer wants made until the layer's lock is released.
// Guarded by that lock, except for the calls that `take` hands out.
class QosNotices {
 public:
  using Batch = std::vector<std::function<void()>>;

  explicit QosNotices(QosCallbacks callbacks) : callbacks_(std::move(callbacks)) {}

  const QosCallbacks& callbacks() const { return callbacks_; }

  // False when the callback is empty.
  template <typename Callback, typename... Arguments>
  bool post(Callback QosCallbacks::*member, Arguments... arguments) {
    const Callback& callback = callbacks_.*member;
    if (callback) pending_.push_back([&callback, arguments...] { callback(arguments...); });
    return static_cast<bool>(callback);
  }

  // Posts a frame-skip request unless it repeats the stream's last one. SSRC 0 is no stream.
  void set_frame_jump(bool enable, uint32_t interval, uint32_t ssrc);
  void forget_frame_jump(uint32_t ssrc) { requested_jumps_.erase(ssrc); }

  Batch take() { return std::exchange(pending_, {}); }

 private:
  const QosCallbacks callbacks_;
  Batch pending_;
  std::map<uint32_t, std::pair<bool, uint32_t>> requested_jumps_;
  uint64_t jumps_posted_ = 0;

  std::mutex jump_mutex_;
  std::map<uint32_t, uint64_t> newest_jump_delivered_;  // guarded by `jump_mutex_`
};

}  // namespace plax
