// What the publish/subscribe module tells its session.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "engine/protocol/media_types.h"
#include "engine/protocol/super_header.h"

namespace plax {

inline constexpr int kPubSubOk = 0;
inline constexpr int kPubSubFailed = -1;

// Any of them may be empty. Each runs with no lock of the module held and may call the module.
// They run on the event loop, or inside the module operation that caused them.
struct SubscribeCallbacks {
  // A payload for the relay, to go behind a SUPER_HEADER of this command and version 0.
  std::function<void(ByteView payload, Command command)> send_data_callback{};

  // A layer is about to be published.
  std::function<void(uint32_t ssrc, const qal::VoVideoProfile&)> set_simulcast_ssrc_callback{};

  // The results of this client's requests, with kPubSubOk or kPubSubFailed.
  std::function<void(const std::map<VideoSimulcastRes, VoVideoProfileWithSSRC>&, int code)>
      publish_result_callback{};
  std::function<void(int code)> unpublish_result_callback{};
  std::function<void(uint64_t uid, uint32_t ssrc, int code)> subscribe_result_callback{};
  std::function<void(uint64_t uid, uint32_t ssrc, int code)> unsubscribe_result_callback{};
  std::function<void(int code)> subscribe_audio_result_callback{};
  std::function<void(int code)> unsubscribe_audio_result_callback{};

  // All video streams of a member, whenever one was added.
  std::function<void(uint64_t uid, const std::vector<uint32_t>& ssrcs)> remote_publish_callback{};
  // A member withdrew a video stream, though others may remain.
  std::function<void(uint64_t uid)> remote_unpublish_callback{};
  // Repeated for every member after every pushed list.
  std::function<void(uint64_t uid, uint32_t ssrc)> remote_publish_audio_callback{};
  // The member publishes no audio any more.
  std::function<void(uint64_t uid)> remote_unpublish_audio_callback{};

  // All own streams that others subscribe to; never an empty list.
  std::function<void(const std::vector<uint32_t>& ssrcs)> remote_subscribe_callback{};
  // The last subscription to an own stream has ended.
  std::function<void()> remote_unsubscribe_callback{};
  std::function<void(const std::map<uint32_t, uint16_t>& kbps_by_ssrc)>
      remote_bandwidth_limit_callback{};
};

// Collects callbacks while the module's lock is held, to be made once it is released.
class SubscribeReports {
 public:
  using Batch = std::vector<std::function<void()>>;

  explicit SubscribeReports(SubscribeCallbacks callbacks) : callbacks_(std::move(callbacks)) {}

  template <typename Callback, typename... Arguments>
  void add(Callback SubscribeCallbacks::*which, Arguments... arguments) {
    if (const Callback& callback = callbacks_.*which) {
      batch_.emplace_back(std::bind_front(std::cref(callback), std::move(arguments)...));
    }
  }

  Batch take() { return std::exchange(batch_, {}); }

 private:
  const SubscribeCallbacks callbacks_;
  Batch batch_;
};

}  // namespace plax
