// Turns the Annex B frames of one H.264 stream into MP4 samples: slices behind 4-byte lengths. The
// first parameter sets go into the track's configuration; later ones only matter under a new
// identifier, and then go in front of the frame's IDR slices. A sequence set that declares a
// picture rate declares that of the recording's timeline instead.
#pragma once

#include <optional>

#include "base/bytes.h"

namespace plax {

struct H264Sample {
  Bytes data{};  // empty for a frame without a slice, and until both parameter sets are known
  bool sync = false;
};

class H264SampleBuilder {
 public:
  // Nothing when a parameter set describes another stream, which one track cannot hold.
  std::optional<H264Sample> Build(ByteView frame);

  // The AVCDecoderConfigurationRecord; only once a sample has been built.
  Bytes DecoderConfiguration() const;

 private:
  Bytes sps_;
  Bytes pps_;
};

}  // namespace plax
