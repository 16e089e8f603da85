/*
 * Wraps spandsp's G.722 encoder and decoder states, which Init creates and Release frees. Encode
 * and DecodeFrame refuse to work between the two, and the base class handles sizes and losses for
 * the decoder.
 */
#include "media/codec/audio/g722_codec.h"

#include <spandsp.h>

namespace plax {
namespace {

constexpr int kBitrateBps = 64000;
constexpr int kUnpacked = 0;

}  // namespace

void G722Free::operator()(g722_encode_state_s* state) const {
  g722_encode_free(state);
}

void G722Free::operator()(g722_decode_state_s* state) const {
  g722_decode_free(state);
}

bool G722Encoder::Init(int rate_hz, bool, int) {
  if (rate_hz != kG722RateHz) return false;
  // A repeated Init keeps the running state, so the adaptive coding goes on without a break.
  if (!codec_) codec_.reset(g722_encode_init(nullptr, kBitrateBps, kUnpacked));
  return codec_ != nullptr;
}

int G722Encoder::Encode(std::span<const int16_t> pcm, std::span<uint8_t> out) {
  // The codec reads samples in pairs.
  const size_t pairs = pcm.size() / 2;
  // An odd last sample is dropped: 321 samples give 160 pairs and 160 bytes.
  if (!codec_ || pairs > out.size()) return -1;
  return g722_encode(codec_.get(), out.data(), pcm.data(), static_cast<int>(pairs * 2));
}

bool G722Decoder::Init(int rate_hz, int) {
  if (rate_hz != kG722RateHz) return false;
  if (!codec_) codec_.reset(g722_decode_init(nullptr, kBitrateBps, kUnpacked));
  return codec_ != nullptr;
}

void G722Decoder::Release() {
  codec_.reset();
  // The base's history goes as well, or a loss after the next Init would repeat old sound.
  ConcealingDecoder::Release();
}

bool G722Decoder::DecodeFrame(ByteView payload, std::span<int16_t> frame) {
  if (!codec_) return false;
  g722_decode(codec_.get(), frame.data(), payload.data(), static_cast<int>(payload.size()));
  return true;
}

}  // namespace plax
