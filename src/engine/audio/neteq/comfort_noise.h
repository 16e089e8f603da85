// Plays the noise of the active RFC 3389 decoder while the sender is silent. Mono only.
#pragma once

#include "engine/audio/neteq/decoder_database.h"
#include "engine/audio/neteq/sync_buffer.h"

namespace plax::neteq {

class PLAX_ComfortNoise {
 public:
  enum class Result { kOk, kUnknownPayloadType, kInternalError, kMultiChannel };

  PLAX_ComfortNoise(Format format, PLAX_DecoderDatabase& database, PLAX_SyncBuffer& sync_buffer)
      : format_(format), database_(database), sync_buffer_(sync_buffer) {}

  // Something else was played; the next noise fades in over it.
  void Reset() { new_period_ = true; }
  // Makes the packet's decoder the active one and hands it the descriptor.
  void UpdateParameters(const PLAX_Packet& descriptor);
  // `output` becomes `length` samples: silence, on failure.
  Result Generate(size_t length, PLAX_AudioMultiVector& output);

 private:
  Format format_;
  PLAX_DecoderDatabase& database_;
  PLAX_SyncBuffer& sync_buffer_;
  bool new_period_ = true;
};

}  // namespace plax::neteq
