#pragma once

#include <plax/engine_types.hpp>

#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "engine/video/video_jitter_stats.h"
#include "media/codec/video/resolution_class.h"
#include "media/dsp/pcm.h"

namespace plax {

struct OutgoingVideoFrame {
  VideoSimulcastRes layer = VideoSimulcastRes::kHigh;
  PictureSize size;
  Bytes data;  // The frame head and the H.264.
  bool key = false;
  int64_t processing_ms = 0;
  int64_t capture_interval_ms = 0;
};

// What a call's senders, receivers and statistics need of the media engine. As it stands it is a
// call that reaches nobody; the controller overrides it. Called from the media threads, and never
// after VoipClient::Shutdown.
class CallTransport {
 public:
  virtual ~CallTransport() = default;

  virtual void SendVideoFrame(OutgoingVideoFrame) {}
  virtual void OnVideoEncodeSkipped(VideoSimulcastRes) {}
  // What to start an encoder with, in kbit/s; 0 for no advice.
  virtual int GetLayerBitrate(VideoSimulcastRes, PictureSize, int /*fps*/) { return 0; }
  virtual void SendAudioData(const AudioFrameInfo&, PcmView) {}

  // Takes `info.length_ms` of a member's decoded audio, and sets `info` to what came.
  virtual bool GetEngineAudioData(uint64_t /*uid*/, AudioFrameInfo& /*info*/,
                                  std::span<int16_t> /*buffer*/, bool /*play*/) {
    return false;
  }
  virtual bool IsAudioSubscribed() const { return false; }
  virtual void SetVideoReceiveEnabled(uint64_t /*uid*/, bool /*enable*/) {}
  // Of the layer that is subscribed. Only on the call's thread.
  virtual void RequestRemoteKeyFrame(uint64_t /*uid*/) {}

  virtual NetstatInfo GetNetstatInfo() { return {}; }
  virtual RxReportInfo GetRxReport(uint64_t /*uid*/) { return {}; }
  virtual bool GetAudioRecvStat(uint64_t /*uid*/, AudioRecvStatInfo&) { return false; }
  virtual bool GetVideoRecvStat(uint64_t /*uid*/, VideoRecvStatInfo&) { return false; }
  virtual VideoJitterStatInfo GetVideoJitterStat(uint64_t /*uid*/) { return {}; }
};

}  // namespace plax
