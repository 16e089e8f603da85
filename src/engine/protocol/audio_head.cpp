#include "engine/protocol/audio_head.h"

#include <algorithm>
#include <array>

namespace plax {
namespace {

constexpr std::array<uint32_t, 13> kSampleRates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                   22050, 16000, 12000, 11025, 8000,  7350};

}  // namespace

QALVideoChatAudioHead::QALVideoChatAudioHead(uint32_t frame_size_code, uint32_t frame_type,
                                             uint32_t codec_type, uint32_t sample_rate_index,
                                             uint32_t time_tag, uint16_t audio_level,
                                             uint16_t channel_count)
    : timeTag(time_tag), extensions{kHasAudioLevel | uint32_t{audio_level} << 16} {
  constexpr uint32_t kWords = kSize / 4;
  constexpr uint32_t kVersion = 1;
  headWord = kWords | kVersion << 4 | frame_type << 8 | codec_type << 12 | sample_rate_index << 16 |
             frame_size_code << 20 | (channel_count & 3u) << 24;
  decode_head_word();
  decode_extensions();
}

std::optional<QALVideoChatAudioHead> QALVideoChatAudioHead::parse(ByteView packet) {
  PPN::Unpack unpack(packet);
  QALVideoChatAudioHead head;
  if (head.unmarshal(unpack) != 0) return std::nullopt;
  return head;
}

void QALVideoChatAudioHead::marshal(PPN::Pack& pack) const {
  pack.push_uint32(headWord).push_uint32(timeTag);
  for (const uint32_t word : extensions) pack.push_uint32(word);
}

int QALVideoChatAudioHead::unmarshal(PPN::Unpack& unpack) {
  if (unpack.size() < 8) return -1;
  *this = {};
  headWord = unpack.pop_uint32();
  timeTag = unpack.pop_uint32();
  decode_head_word();
  for (int word = 2; word < headLength; ++word) {
    if (unpack.size() < 4) return -1;
    extensions.push_back(unpack.pop_uint32());
  }
  decode_extensions();
  return 0;
}

void QALVideoChatAudioHead::decode_head_word() {
  headLength = headWord & 0xF;
  version = headWord >> 4 & 3;
  frameSizeCode = version == 0 ? headWord >> 6 & 3 : headWord >> 20 & 0xF;
  frameType = headWord >> 8 & 0xF;
  codecType = headWord >> 12 & 0xF;
  sampleRate = headWord >> 16 & 0xF;
  channels = std::max<uint16_t>(headWord >> 24 & 3, 1);
}

void QALVideoChatAudioHead::decode_extensions() {
  if (extensions.empty()) return;
  extFlags = static_cast<uint16_t>(extensions[0]);
  if (extFlags & kHasAudioLevel) audioLevel = static_cast<uint16_t>(extensions[0] >> 16);
}

uint32_t audio_frame_ms_by_code(uint32_t code) {
  const int frame_ms = AudioFrameSizeCodeToMs(static_cast<int>(code));
  return frame_ms == 0 ? 60 : frame_ms;
}

uint32_t audio_frame_code_by_ms(uint32_t frame_ms) {
  for (int code = 0; code < 16; ++code) {
    if (AudioFrameSizeCodeToMs(code) == static_cast<int>(frame_ms)) return code;
  }
  return 0;
}

uint32_t AacIndexFromSampleRate(uint32_t rate_hz) {
  const auto* found = std::ranges::find(kSampleRates, rate_hz);
  return found == kSampleRates.end() ? 15 : static_cast<uint32_t>(found - kSampleRates.begin());
}

}  // namespace plax
