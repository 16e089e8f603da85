#pragma once

#include <plax/engine_types.hpp>

#include <cstdint>

#include "engine/qos/high_stream_gate.h"
#include "engine/qos/qos_state.h"

namespace plax {

// Shares the sending rate of a video call out among audio and the published streams, and tells
// their encoders.
class StreamAllocator {
 public:
  // A video loopback (`suppress_encoder_callback`) leaves its video encoders alone.
  StreamAllocator(QosState& state, bool suppress_encoder_callback)
      : state_(state), suppress_encoder_callback_(suppress_encoder_callback) {}

  void allocate_bitrate();
  // The most that the application wants of a layer.
  void set_max_fps(VideoSimulcastRes layer, int32_t fps) { max_fps_[layer] = fps; }

  bool high_stream_stopped() const { return gate_.stopped(); }
  // The streams' codec rates together, smoothed.
  int64_t average_video_bps() const { return average_video_bps_; }

 private:
  uint32_t send_bitrate() const;
  void allocate_send_bitrate(PublishedStream* high, PublishedStream* low);
  void split(uint32_t total_bps, PublishedStream* high, PublishedStream* low);
  Allocation split_between_both(uint32_t total_bps, const PublishedStream* high) const;
  void set_video_codec_rate(PublishedStream& stream, uint32_t kbps);
  CodecSettingFilter::Limits limits_for(VideoSimulcastRes layer) const;
  void apply_codec_setting(uint32_t ssrc, const CodecSetting& setting);

  QosState& state_;
  const bool suppress_encoder_callback_;
  HighStreamGate gate_{state_};
  PerLayer<int32_t> max_fps_;
  int64_t average_video_bps_ = 0;
};

}  // namespace plax
