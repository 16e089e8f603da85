// Takes payloads that bundle several encodings or frames apart into one packet each.
#pragma once

#include "engine/audio/neteq/decoder_database.h"
#include "engine/audio/neteq/packet.h"

namespace plax::neteq {

class PLAX_PayloadSplitter {
 public:
  enum class Result {
    kOk,
    kNoSplit,
    kFrameSplitError,
    kUnknownPayloadType,
    kRedLengthMismatch,
    kFecSplitError,
  };

  // Replaces each RFC 2198 bundle by its blocks, the primary one first. Of a bundle that is too
  // short, the blocks that are whole remain.
  static Result SplitRed(PacketList& packets);
  // Removes the packets whose payload type is not the first one's, and returns their count.
  static size_t CheckRedPayloads(PacketList& packets);

  // No codec type that can be registered needs splitting, so these two only check.
  static Result SplitFec(const PacketList& packets, PLAX_DecoderDatabase& database);
  static Result SplitAudio(const PacketList& packets, const PLAX_DecoderDatabase& database);

  // Cuts a sample-based payload into chunks of 20 to 40 ms, appended to `out`.
  static Result SplitBySamples(const PLAX_Packet& packet, size_t bytes_per_ms,
                               uint32_t timestamps_per_ms, PacketList& out);
  static Result SplitByFrames(const PLAX_Packet& packet, size_t bytes_per_frame,
                              uint32_t timestamps_per_frame, PacketList& out);
};

}  // namespace plax::neteq
