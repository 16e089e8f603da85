// Puts the media of one push back together as a live server does: takes each media packet's body
// (FEC head and all), skips repair packets, and joins the fragments of each frame in media_seq
// order. Not thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/sequence_unwrapper.h"

namespace plax::service {

struct LiveFrame {
  Bytes payload;  // Audio: tag byte, 0x01 and the AAC frame. Video: Annex B.
  uint32_t timestamp = 0;
  bool key = false;
  uint16_t width = 0;  // Video only.
  uint16_t height = 0;
  int64_t arrival_ms = 0;  // When its last fragment came, on the engine clock.
};

class LiveMediaAssembler {
 public:
  // A frame whose head or fragments never came is given up after this.
  static constexpr int64_t kGiveUpMs = 2000;

  // `has_fec_head` is bit 1 of the datagram's flags. Malformed bodies are dropped.
  void on_body(ByteView body, bool has_fec_head, int64_t now_ms);
  // Frames in order, each once.
  std::vector<LiveFrame> take_frames(int64_t now_ms);

 private:
  struct Unit {
    uint8_t position = 0;
    uint8_t kind = 0;
    uint32_t timestamp = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    Bytes fragment;
    int64_t arrival_ms = 0;
  };

  void on_unit(ByteView unit, int64_t now_ms);

  SequenceUnwrapper unwrapper_;
  std::map<int64_t, Unit> units_;  // By unwrapped media_seq.
  std::optional<int64_t> next_;
};

// An ADTS header for an AAC-LC frame at 44.1 kHz, mono, of `raw_bytes` bytes.
Bytes adts_header(size_t raw_bytes);

}  // namespace plax::service
