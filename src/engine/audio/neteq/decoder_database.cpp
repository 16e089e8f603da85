/*
 * Maps RTP payload types to codec entries and hands out the decoder for each. GetDecoder returns
 * the external decoder stored with the entry, or builds a comfort noise decoder the first time one
 * is asked for. The two active slots hold payload types rather than pointers, so their lookups go
 * through GetDecoder too. A slot must name a registered type, and Remove keeps that true by
 * emptying the slots that match.
 */
#include "engine/audio/neteq/decoder_database.h"

#include "engine/audio/neteq/format.h"

namespace plax::neteq {
namespace {

using Result = PLAX_DecoderDatabase::Result;

constexpr uint8_t kMaxPayloadType = 127;

}  // namespace

Result PLAX_DecoderDatabase::RegisterPayload(uint8_t payload_type, CodecType codec_type) {
  if (payload_type > kMaxPayloadType) return Result::kInvalidPayloadType;
  if (codec_type < CodecType::kRed || codec_type > CodecType::kExternal)
    return Result::kCodecNotSupported;
  // An existing entry is left as it is, so a payload type has to be removed before it can stand
  // for another codec.
  const bool added = decoders_.try_emplace(payload_type, DecoderInfo{codec_type}).second;
  return added ? Result::kOk : Result::kAlreadyRegistered;
}

Result PLAX_DecoderDatabase::InsertExternal(uint8_t payload_type, CodecType codec_type, int rate_hz,
                                            PLAX_AudioDecoder& decoder) {
  if (!is_supported_rate(rate_hz)) return Result::kInvalidSampleRate;
  const Result result = RegisterPayload(payload_type, codec_type);
  // A duplicate payload type fails before this, so Init does not run for it.
  if (result == Result::kOk) {
    decoder.Init();
    decoders_.at(payload_type).external = &decoder;
  }
  return result;
}

Result PLAX_DecoderDatabase::Remove(uint8_t payload_type) {
  if (decoders_.erase(payload_type) == 0) return Result::kNotRegistered;
  if (active_ == payload_type) active_.reset();
  if (active_cng_ == payload_type) active_cng_.reset();
  return Result::kOk;
}

const PLAX_DecoderDatabase::DecoderInfo* PLAX_DecoderDatabase::GetDecoderInfo(
    uint8_t payload_type) const {
  const auto found = decoders_.find(payload_type);
  return found == decoders_.end() ? nullptr : &found->second;
}

std::optional<uint8_t> PLAX_DecoderDatabase::GetRtpPayloadType(CodecType codec_type) const {
  for (const auto& [payload_type, info] : decoders_) {
    if (info.codec_type == codec_type) return payload_type;
  }
  return std::nullopt;
}

bool PLAX_DecoderDatabase::IsComfortNoise(uint8_t payload_type) const {
  const DecoderInfo* info = GetDecoderInfo(payload_type);
  return info && is_comfort_noise(info->codec_type);
}

PLAX_AudioDecoder* PLAX_DecoderDatabase::GetDecoder(uint8_t payload_type) {
  const auto found = decoders_.find(payload_type);
  if (found == decoders_.end()) return nullptr;
  DecoderInfo& info = found->second;
  if (info.codec_type == CodecType::kDtmf || info.codec_type == CodecType::kRed) return nullptr;
  if (info.external) return info.external;
  // Without an external decoder, only comfort noise gets one here; other codecs fall through to an
  // empty pointer and yield null.
  if (!info.comfort_noise && is_comfort_noise(info.codec_type))
    info.comfort_noise = std::make_unique<PLAX_AudioDecoderCng>();
  return info.comfort_noise.get();
}

PLAX_AudioDecoder* PLAX_DecoderDatabase::GetActiveDecoder() {
  return active_ ? GetDecoder(*active_) : nullptr;
}

PLAX_AudioDecoderCng* PLAX_DecoderDatabase::GetActiveCngDecoder() {
  return active_cng_ ? dynamic_cast<PLAX_AudioDecoderCng*>(GetDecoder(*active_cng_)) : nullptr;
}

Result PLAX_DecoderDatabase::activate(std::optional<uint8_t>& active, uint8_t payload_type) {
  if (!decoders_.contains(payload_type)) return Result::kNotRegistered;
  // Activating the same type again keeps the decoder's state. On a change the old entry drops its
  // comfort noise decoder, and GetDecoder builds a fresh one when it is next needed.
  if (active && *active != payload_type) decoders_.at(*active).comfort_noise.reset();
  active = payload_type;
  return Result::kOk;
}

}  // namespace plax::neteq
