/*
 * Passes each non-empty payload to the derived class's DecodeFrame and then to plc_rx, which
 * remembers the samples. An empty payload stands for a loss: Decode turns to DecodePlc, which
 * makes one more frame of the last length from that memory.
 */
#include "media/codec/audio/concealing_decoder.h"

#include <spandsp.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace plax {

struct ConcealingDecoder::History : plc_state_t {
  History() { plc_init(this); }

  // Left to plc_fillin, the ring is straightened by a memcpy between overlapping ranges.
  void straighten() { std::ranges::rotate(history, history + std::exchange(buf_ptr, 0)); }
};

ConcealingDecoder::ConcealingDecoder(size_t samples_per_byte)
    : samples_per_byte_(samples_per_byte) {}

ConcealingDecoder::~ConcealingDecoder() = default;

void ConcealingDecoder::Release() {
  history_.reset();
}

DecodedAudio ConcealingDecoder::Decode(ByteView payload, std::span<int16_t> out) {
  if (payload.empty()) {
    const int samples = DecodePlc(out);
    return {samples, samples > 0 ? SpeechType::kConcealed : SpeechType::kNormal};
  }
  const size_t samples = payload.size() * samples_per_byte_;
  if (samples > out.size() || !DecodeFrame(payload, out.first(samples))) return {.samples = -1};

  // A frame of another length starts a new history, as the first frame does.
  if (!history_ || samples != frame_samples_) {
    history_ = std::make_unique<History>();
    frame_samples_ = samples;
  }
  // This may write to `out` too: after a gap, plc_rx blends the made-up signal into the start of
  // the real one.
  plc_rx(history_.get(), out.data(), static_cast<int>(samples));
  return {.samples = static_cast<int>(samples)};
}

int ConcealingDecoder::DecodePlc(std::span<int16_t> out) {
  // Without a decoded frame since Release there is nothing to repeat, and 0 makes Decode report
  // kNormal.
  if (!history_ || frame_samples_ > out.size()) return 0;
  history_->straighten();
  // plc_fillin writes its whole cross-fade, a part of a pitch period, however short the frame is.
  std::vector<int16_t> frame(std::max<size_t>(frame_samples_, PLC_PITCH_MIN));
  plc_fillin(history_.get(), frame.data(), static_cast<int>(frame.size()));
  std::copy_n(frame.begin(), frame_samples_, out.begin());
  return static_cast<int>(frame_samples_);
}

}  // namespace plax
