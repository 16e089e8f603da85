#pragma once

#include <plax/engine_types.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>

#include "engine/qos/codec_setting.h"
#include "engine/qos/recent_send_rate.h"
#include "engine/qos/video_qos_model.h"
#include "engine/qos/video_redundancy.h"

namespace plax {

// What the QoS layer knows of one stream that we publish.
struct PublishedStream {
  PublishedStream(uint32_t stream_ssrc, const qal::VoVideoProfile& stream_profile,
                  const VideoQosParam& param, bool model_enabled);

  const uint32_t ssrc;
  const qal::VoVideoProfile profile;
  const int32_t min_fps;  // as it was published with
  VideoQosModel model;
  uint32_t publish_kbps = 0;  // for its full quality

  uint32_t allocated_kbps = 0;
  uint32_t granted_kbps = 0;  // the last allocation above 0, within the encoder's maximum
  CodecSettingFilter codec;
  VideoRedundancy redundancy;

  RecentSendRate send_rate;
  std::optional<int64_t> last_sent_ms;
  uint64_t sent_bytes = 0;
  uint32_t overshoot_count = 0;
  int32_t encode_usage_percent = 0;
  uint16_t downstream_limit_kbps = 0;
};

// The streams that we publish, and which of them are received. SSRC 0 stands for "no such stream".
class VideoStreams {
 public:
  // Replaces a stream of the same SSRC.
  void set_simulcast_ssrc(uint32_t ssrc, const qal::VoVideoProfile& profile,
                          const CallConditions& call);
  // A stream that is published no more, such as one numbered under an old server id.
  void remove(uint32_t ssrc) {
    streams_.erase(ssrc);
    long_jumps_.erase(ssrc);
  }
  // The settings for streams published from now on.
  VideoQosParam& param() { return param_; }
  const VideoQosParam& param() const { return param_; }

  PublishedStream* find(uint32_t ssrc);
  const PublishedStream* find(uint32_t ssrc) const;
  PublishedStream* find(VideoSimulcastRes layer) { return find(get_ssrc_by_simulcast_res(layer)); }
  const PublishedStream* find(VideoSimulcastRes layer) const {
    return find(get_ssrc_by_simulcast_res(layer));
  }
  std::map<uint32_t, PublishedStream>& all() { return streams_; }
  const std::map<uint32_t, PublishedStream>& all() const { return streams_; }
  // The smallest SSRC of that layer.
  uint32_t get_ssrc_by_simulcast_res(VideoSimulcastRes layer) const;
  uint32_t high_ssrc() const { return get_ssrc_by_simulcast_res(VideoSimulcastRes::kHigh); }
  uint32_t low_ssrc() const { return get_ssrc_by_simulcast_res(VideoSimulcastRes::kLow); }

  void set_subscribed(std::span<const uint32_t> ssrcs) {
    subscribed_ = {ssrcs.begin(), ssrcs.end()};
  }
  const std::set<uint32_t>& subscribed() const { return subscribed_; }
  bool is_subscribed(VideoSimulcastRes layer) const;

  // In a "long jump" a stream's encoder skips frames until the link recovers. Returns whether the
  // state changed.
  bool set_long_jump(uint32_t ssrc, bool on);
  bool in_long_jump(uint32_t ssrc) const { return long_jumps_.contains(ssrc); }
  bool high_in_long_jump() const { return in_long_jump(high_ssrc()); }
  bool any_in_long_jump() const { return !long_jumps_.empty(); }

 private:
  VideoQosParam param_;
  std::map<uint32_t, PublishedStream> streams_;
  std::set<uint32_t> subscribed_;
  std::set<uint32_t> long_jumps_;
};

}  // namespace plax
