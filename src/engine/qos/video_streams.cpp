/*
 * Keeps the published streams by SSRC, each with its own quality model, along with the sets of
 * subscribed and long-jumping SSRCs. Publishing copies the current settings, adapts them to the
 * stream's layer and builds a new entry, whose model at once yields the bitrate for full quality.
 * Layer lookups derive the layer from the SSRC.
 */
#include "engine/qos/video_streams.h"

#include <algorithm>

#include "base/engine_log.h"
#include "engine/protocol/media_types.h"

namespace plax {

PublishedStream::PublishedStream(uint32_t stream_ssrc, const qal::VoVideoProfile& stream_profile,
                                 const VideoQosParam& param, bool model_enabled)
    : ssrc(stream_ssrc),
      profile(stream_profile),
      min_fps(param.minFps),
      codec(param.minFpsOnMinResolution) {
  // The settings go first, because set_resolution builds the ladder and computes the bitrate from
  // them.
  model.set_param(param, model_enabled);
  publish_kbps = model.set_resolution(saturate<uint32_t>(profile.width),
                                      saturate<uint32_t>(profile.height), profile.fps);
}

void VideoStreams::set_simulcast_ssrc(uint32_t ssrc, const qal::VoVideoProfile& profile,
                                      const CallConditions& call) {
  VideoQosParam param = param_;
  // Smaller pictures are the low stream's business.
  if (call.simulcast_mode == SimulcastMode::kHighAndLow &&
      ssrc_to_stream_index(ssrc) == VideoSimulcastRes::kHigh) {
    // Makes the model drop levels whose shorter side would fall below 240, such as a quarter of
    // 1280x720.
    param.min_dimension = 240;
  }
  // try_emplace would keep an existing entry, so the old one has to go first. Pointers that find()
  // gave out for it are invalid from here on.
  streams_.erase(ssrc);
  long_jumps_.erase(ssrc);
  const PublishedStream& stream =
      streams_.try_emplace(ssrc, ssrc, profile, param, call.strategy.video_model).first->second;
  ELOG(kInfo,
       "[simulcast] set_simulcast_ssrc, ssrc:%x, width:%u, height:%u, fps:%u, codec:%u, minFps:%d, "
       "minFpsOnMinResolution:%d, min_codec:%u",
       ssrc, profile.width, profile.height, profile.fps, stream.publish_kbps, param.minFps,
       param.minFpsOnMinResolution, stream.model.GetAdaptMinBitrate(profile.fps));
}

PublishedStream* VideoStreams::find(uint32_t ssrc) {
  const auto found = streams_.find(ssrc);
  return found == streams_.end() ? nullptr : &found->second;
}

const PublishedStream* VideoStreams::find(uint32_t ssrc) const {
  const auto found = streams_.find(ssrc);
  return found == streams_.end() ? nullptr : &found->second;
}

uint32_t VideoStreams::get_ssrc_by_simulcast_res(VideoSimulcastRes layer) const {
  for (const auto& [ssrc, stream] : streams_) {
    if (ssrc_to_stream_index(ssrc) == layer) return ssrc;
  }
  return 0;
}

bool VideoStreams::is_subscribed(VideoSimulcastRes layer) const {
  return std::ranges::find(subscribed_, layer, ssrc_to_stream_index) != subscribed_.end();
}

bool VideoStreams::set_long_jump(uint32_t ssrc, bool on) {
  // Both calls report a real change, so repeating a state returns false.
  return on ? long_jumps_.insert(ssrc).second : long_jumps_.erase(ssrc) != 0;
}

}  // namespace plax
