// Encodes mono PCM, given in pieces of any size, to AAC-LC frames with ADTS headers, for
// recordings and the live push. Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/bytes.h"

struct AACENCODER;

namespace plax {

inline constexpr size_t kAdtsHeaderBytes = 7;

class AACEncoder {
 public:
  static constexpr size_t kFrameSamples = 1024;

  // The bitrate is one bit per sample. Fails while the encoder is open at another rate.
  bool Init(int rate_hz);
  void Close();

  // Returns one element for each frame that `pcm` completes and keeps the rest for the next call.
  // An element is an ADTS frame, or empty when the codec gave nothing for that frame.
  std::vector<Bytes> Encode(std::span<const int16_t> pcm);

  // Pads what is kept, if anything, with silence to a frame and encodes that.
  std::vector<Bytes> Flush();

  // The AudioSpecificConfig; empty while closed.
  const Bytes& config() const { return config_; }

 private:
  struct Free {
    void operator()(AACENCODER* codec) const;
  };

  Bytes EncodeFrame(std::span<int16_t> frame);

  std::unique_ptr<AACENCODER, Free> codec_;
  int rate_hz_ = 0;
  Bytes config_;
  std::vector<int16_t> pending_;
};

}  // namespace plax
