/*
 * Feeds decoded audio to the WebRTC voice activity detector and keeps one verdict per block.
 * Enable creates the detector, and until then Update does nothing; Init clears both its memory and
 * the rest counter.
 */
#include "engine/audio/neteq/post_decode_vad.h"

namespace plax::neteq {
namespace {

constexpr int kMaxRateHz = 16000;
constexpr int kRestBlocks = 3000;
constexpr int kMostSensitiveMode = 0;

}  // namespace

void PLAX_PostDecodeVad::Enable() {
  spl::init();
  if (!detector_) detector_.reset(WebRtcVad_Create());
  Init();
}

void PLAX_PostDecodeVad::Disable() {
  detector_.reset();
  running_ = false;
}

void PLAX_PostDecodeVad::Init() {
  resting_blocks_ = 0;
  running_ = detector_ && WebRtcVad_Init(detector_.get()) == 0 &&
             WebRtcVad_set_mode(detector_.get(), kMostSensitiveMode) == 0;
}

void PLAX_PostDecodeVad::Update(SampleView decoded, bool comfort_noise, int rate_hz) {
  if (!detector_) return;
  if (comfort_noise || rate_hz > kMaxRateHz) {
    running_ = false;
    active_speech_ = true;
    resting_blocks_ = 0;
  } else if (!running_ && ++resting_blocks_ >= kRestBlocks) {
    Init();
  }
  if (!running_ || decoded.empty()) return;

  active_speech_ = false;
  // The longest frames go first: 50 ms at 16 kHz becomes 480 samples and then 320. One frame with
  // speech marks the whole block, and a remainder under 10 ms is not judged.
  for (const int frame_ms : {30, 20, 10}) {
    const size_t length = frame_ms * rate_hz / 1000;
    for (; decoded.size() >= length; decoded = decoded.subspan(length))
      active_speech_ |= WebRtcVad_Process(detector_.get(), rate_hz, decoded.data(), length) == 1;
  }
}

}  // namespace plax::neteq
