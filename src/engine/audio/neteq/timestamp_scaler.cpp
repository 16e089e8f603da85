#include "engine/audio/neteq/timestamp_scaler.h"

namespace plax::neteq {
namespace {

// The one scaled case: 32 kHz noise under a 48 kHz clock.
constexpr int64_t kInternalTicks = 2;
constexpr int64_t kExternalTicks = 3;

}  // namespace

uint32_t PLAX_TimestampScaler::ToInternal(uint32_t timestamp, uint8_t payload_type) {
  const auto* info = database_.GetDecoderInfo(payload_type);
  if (!info) return timestamp;
  // DTMF and the other kinds of comfort noise run on the clock of what came before them.
  if (info->codec_type == CodecType::kCng48Khz) {
    scaling_ = true;
  } else if (is_speech(info->codec_type)) {
    scaling_ = false;
  }
  if (!scaling_) return timestamp;

  const Anchor last = anchor_.value_or(Anchor{timestamp, timestamp});
  const auto elapsed = static_cast<int32_t>(timestamp - last.external);
  anchor_ = {timestamp,
             last.internal + static_cast<uint32_t>(elapsed * kInternalTicks / kExternalTicks)};
  return anchor_->internal;
}

uint32_t PLAX_TimestampScaler::ToExternal(uint32_t timestamp) const {
  if (!scaling_ || !anchor_) return timestamp;
  const auto elapsed = static_cast<int32_t>(timestamp - anchor_->internal);
  return anchor_->external + static_cast<uint32_t>(elapsed * kExternalTicks / kInternalTicks);
}

}  // namespace plax::neteq
