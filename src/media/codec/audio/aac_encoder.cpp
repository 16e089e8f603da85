/*
 * Cuts incoming samples into frames of 1024 and runs each through the FDK AAC codec. `Init` opens
 * and configures the codec, `Encode` collects samples in `pending_` and encodes the frames that
 * are full, and `Flush` pads the remainder. `Close` drops the remainder, so `Flush` has to come
 * first if the tail matters.
 */
#include "media/codec/audio/aac_encoder.h"

#include <fdk-aac/aacenc_lib.h>

#include <array>
#include <utility>

namespace plax {
namespace {

constexpr size_t kMaxOutputBytes = 20480;

// One buffer in the form of parallel arrays that the codec takes.
template <typename T>
struct CodecBuffer {
  CodecBuffer(std::span<T> buffer, INT kind)
      : data(buffer.data()), id(kind), size(static_cast<INT>(buffer.size_bytes())) {}

  void* data;
  INT id;
  INT size;
  INT element_size = sizeof(T);
  // Points at the members of this same object, so a copy would still describe the original's
  // fields. Keep the object in place while the codec uses it.
  AACENC_BufDesc description{1, &data, &id, &size, &element_size};
};

}  // namespace

void AACEncoder::Free::operator()(AACENCODER* codec) const {
  aacEncClose(&codec);
}

bool AACEncoder::Init(int rate_hz) {
  if (codec_) return rate_hz == rate_hz_;

  AACENCODER* handle = nullptr;
  if (aacEncOpen(&handle, 0, 0) != AACENC_OK) return false;
  // Takes ownership at once, so the early returns below close the codec. `codec_` is set last,
  // which leaves the encoder closed after a failure.
  std::unique_ptr<AACENCODER, Free> codec(handle);

  const std::pair<AACENC_PARAM, int> settings[] = {
      {AACENC_AOT, AOT_AAC_LC},     {AACENC_CHANNELMODE, MODE_1},   {AACENC_BITRATE, rate_hz},
      {AACENC_SAMPLERATE, rate_hz}, {AACENC_TRANSMUX, TT_MP4_ADTS}, {AACENC_PROTECTION, 0},
  };
  for (const auto& [setting, value] : settings) {
    if (aacEncoder_SetParam(handle, setting, value) != AACENC_OK) return false;
  }
  AACENC_InfoStruct info{};
  // A call without buffers makes the codec apply the settings; the configuration can be read only
  // after that.
  if (aacEncEncode(handle, nullptr, nullptr, nullptr, nullptr) != AACENC_OK ||
      aacEncInfo(handle, &info) != AACENC_OK) {
    return false;
  }
  config_.assign(info.confBuf, info.confBuf + info.confSize);
  rate_hz_ = rate_hz;
  codec_ = std::move(codec);
  return true;
}

void AACEncoder::Close() {
  codec_.reset();
  config_.clear();
  pending_.clear();
}

std::vector<Bytes> AACEncoder::Encode(std::span<const int16_t> pcm) {
  std::vector<Bytes> frames;
  if (!codec_) return frames;
  pending_.insert(pending_.end(), pcm.begin(), pcm.end());
  // A view into `pending_`, which must not change before the loop ends. With 700 samples kept and
  // 1500 new ones, two frames use 2048 of the 2200 and the erase leaves 152.
  std::span<int16_t> rest = pending_;
  for (; rest.size() >= kFrameSamples; rest = rest.subspan(kFrameSamples)) {
    frames.push_back(EncodeFrame(rest.first(kFrameSamples)));
  }
  pending_.erase(pending_.begin(), pending_.end() - std::ssize(rest));
  return frames;
}

std::vector<Bytes> AACEncoder::Flush() {
  // `Encode` leaves less than a frame behind, so this can only grow the vector: 300 samples get
  // 724 zeros.
  if (!pending_.empty()) pending_.resize(kFrameSamples);
  return Encode({});
}

Bytes AACEncoder::EncodeFrame(std::span<int16_t> frame) {
  std::array<uint8_t, kMaxOutputBytes> bitstream;
  const CodecBuffer<int16_t> in(frame, IN_AUDIO_DATA);
  const CodecBuffer<uint8_t> out(bitstream, OUT_BITSTREAM_DATA);
  AACENC_InArgs arguments{};
  arguments.numInSamples = static_cast<INT>(frame.size());
  AACENC_OutArgs result{};
  if (aacEncEncode(codec_.get(), &in.description, &out.description, &arguments, &result) !=
      AACENC_OK) {
    return {};
  }
  return {bitstream.begin(), bitstream.begin() + result.numOutBytes};
}

}  // namespace plax
