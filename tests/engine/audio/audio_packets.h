// Makes and reads audio packets for the tests of this folder.
#pragma once

#include "engine/audio/audio_types.h"
#include "engine/protocol/audio_head.h"
#include "media/codec/audio/audio_codec.h"

namespace plax::test {

// By default 20 ms of G.711 at a steady, audible value.
struct AudioPacket {
  uint32_t frame_ms = 20;
  uint32_t frame_type = QALVideoChatAudioHead::kAudioFrame;
  AudioCodecType codec = AudioCodecType::kG711;
  uint32_t rate_hz = 8000;
  uint16_t channels = 1;
  uint32_t time_tag = 0;
  uint16_t level = 1000;
  size_t payload_bytes = 160;

  Bytes bytes() const {
    PPN::BlockBuffer buffer;
    PPN::Pack pack(buffer);
    QALVideoChatAudioHead(audio_frame_code_by_ms(frame_ms), frame_type,
                          static_cast<uint32_t>(codec), AacIndexFromSampleRate(rate_hz), time_tag,
                          level, channels)
        .marshal(pack);
    return to_bytes(pack.push(Bytes(payload_bytes, 0xB5)).bytes());
  }
};

inline QALVideoChatAudioHead head_of(ByteView packet) {
  QALVideoChatAudioHead head;
  PPN::Unpack reader(packet);
  head.unmarshal(reader);
  return head;
}

}  // namespace plax::test
