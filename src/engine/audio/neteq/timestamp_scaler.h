// Converts between the wire's timestamps and the buffer's own, for payload types whose RTP clock is
// not their sample rate.
#pragma once

#include <optional>

#include "engine/audio/neteq/decoder_database.h"

namespace plax::neteq {

class PLAX_TimestampScaler {
 public:
  explicit PLAX_TimestampScaler(const PLAX_DecoderDatabase& database) : database_(database) {}

  void Reset() { anchor_.reset(); }
  uint32_t ToInternal(uint32_t timestamp, uint8_t payload_type);
  uint32_t ToExternal(uint32_t timestamp) const;

 private:
  // One instant on both timelines.
  struct Anchor {
    uint32_t external;
    uint32_t internal;
  };

  const PLAX_DecoderDatabase& database_;
  bool scaling_ = false;
  std::optional<Anchor> anchor_;
};

}  // namespace plax::neteq
