/*
 * Converts sample by sample through spandsp's A-law functions, so sample and byte counts are equal
 * and nothing carries over from one call to the next.
 */
#include "media/codec/audio/g711_codec.h"

#include <spandsp.h>

#include <algorithm>

namespace plax {

int G711Encoder::Encode(std::span<const int16_t> pcm, std::span<uint8_t> out) {
  if (pcm.size() > out.size()) return -1;
  std::ranges::transform(pcm, out.begin(), linear_to_alaw);
  return static_cast<int>(pcm.size());
}

bool G711Decoder::DecodeFrame(ByteView payload, std::span<int16_t> frame) {
  std::ranges::transform(payload, frame.begin(), alaw_to_linear);
  return true;
}

}  // namespace plax
