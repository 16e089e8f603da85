// The head of every audio packet: how the frame behind it was encoded, when it was taken and how
// loud it was.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "media/codec/audio/audio_code_tables.h"
#include "net/marshal.h"

namespace plax {

// Little-endian 32-bit words: a packed first word, the time tag, then extension words.
//
//   bits   0-3    4-5      6-7       8-11       12-15      16-19       20-23          24-25
//          words  version  reserved  frameType  codecType  sampleRate  frameSizeCode  channels
//
// Version 0, which only old peers write, has its frame size code in bits 6-7.
struct QALVideoChatAudioHead {
  // Every head that we write has this size, and media encryption leaves that much in clear.
  static constexpr size_t kSize = 12;

  static constexpr uint32_t kEmptyFrame = 1;  // The encoder gave nothing; one filler byte follows.
  static constexpr uint32_t kAudioFrame = 2;
  static constexpr uint16_t kHasAudioLevel = 1;  // In `extFlags`.

  QALVideoChatAudioHead() = default;
  // A head for sending. The first four values must fit four bits each.
  QALVideoChatAudioHead(uint32_t frame_size_code, uint32_t frame_type, uint32_t codec_type,
                        uint32_t sample_rate_index, uint32_t time_tag, uint16_t audio_level,
                        uint16_t channel_count);

  // The head that `packet` opens with; nothing when the data runs short.
  static std::optional<QALVideoChatAudioHead> parse(ByteView packet);

  // Writes `headWord` as it stands, so a received head goes out again byte for byte.
  void marshal(PPN::Pack& pack) const;
  // 0, with the reader at the payload, or -1 when the data runs short. Never throws.
  int unmarshal(PPN::Unpack& unpack);
  // The offset of the payload.
  size_t size() const { return 4 * (2 + extensions.size()); }

  uint32_t headWord = 0;
  uint32_t timeTag = 0;  // In ms.
  std::vector<uint32_t> extensions;

  // Decoded from the words above.
  uint8_t headLength = 0;  // In words.
  uint32_t version = 0;
  uint32_t frameSizeCode = 0;
  uint32_t frameType = 0;
  uint32_t codecType = 0;
  uint32_t sampleRate = 0;  // An index; see AacSampleRateFromIndex().
  uint16_t extFlags = 0;
  uint16_t audioLevel = 0;  // Root mean square of the frame's samples.
  uint16_t channels = 0;

 private:
  void decode_head_word();
  void decode_extensions();
};

// An unknown code reads as 60 ms, an unknown length is written as code 0. Receivers accept only
// 20 and 60 ms.
uint32_t audio_frame_ms_by_code(uint32_t code);
uint32_t audio_frame_code_by_ms(uint32_t frame_ms);

// The MPEG-4 Audio sampling-frequency index; 15 for a rate that has none. Receivers accept only 48,
// 16 and 8 kHz.
uint32_t AacIndexFromSampleRate(uint32_t rate_hz);

}  // namespace plax
