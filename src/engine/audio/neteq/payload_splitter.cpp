/*
 * Turns bundled payloads into separate packets, each with a copied header whose timestamp is
 * adjusted to its own audio. Redundant bundles are unpacked by walking their chain of block
 * headers, and long payloads are cut into equal chunks, with any excess left in the last. The
 * class holds no state: results go into the caller's list, and the remaining checks only look
 * packets up in the decoder database.
 */
#include "engine/audio/neteq/payload_splitter.h"

#include <algorithm>
#include <iterator>

namespace plax::neteq {
namespace {

using Result = PLAX_PayloadSplitter::Result;

constexpr uint8_t kRedMoreBlocks = 0x80;
constexpr uint8_t kPayloadTypeMask = 0x7F;
constexpr size_t kRedHeaderBytes = 4;
constexpr size_t kMaxChunkMs = 40;

// Appends the bundle's blocks in wire order; false when it ends too early.
bool unpack_red(const PLAX_Packet& bundle, PacketList& blocks) {
  const ByteView payload = bundle.payload;
  size_t last_header = 0;
  while (last_header < payload.size() && (payload[last_header] & kRedMoreBlocks))
    last_header += kRedHeaderBytes;
  // Each step of the walk skips a whole header and may pass the end. This check also guarantees
  // that the four-byte headers read below lie inside the payload.
  if (last_header >= payload.size()) return false;

  ByteView data = payload.subspan(last_header + 1);
  for (size_t at = 0; at <= last_header; at += kRedHeaderBytes) {
    PacketHeader header = bundle.header;
    header.payload_type = payload[at] & kPayloadTypeMask;
    header.redundant = at != last_header;
    size_t length = data.size();
    if (header.redundant) {
      // The offset takes 14 bits and the length 10. Bytes 0x0F, 0x01, 0x2C after the type give an
      // offset of 960 and a length of 256 + 44 = 300. The final block has neither and takes all
      // the data left.
      header.timestamp -= payload[at + 1] << 6 | payload[at + 2] >> 2;
      length = (payload[at + 2] & 3) << 8 | payload[at + 3];
      if (length > data.size()) return false;
    }
    blocks.push_back({header, to_bytes(data.first(length))});
    data = data.subspan(length);
  }
  return true;
}

// The last chunk takes the remainder as well.
void cut(const PLAX_Packet& packet, size_t chunk_bytes, uint32_t chunk_timestamps,
         PacketList& out) {
  PacketHeader header = packet.header;
  for (ByteView rest = packet.payload; !rest.empty(); header.timestamp += chunk_timestamps) {
    // A chunk size of 160 cuts 400 bytes into 160 and 240, as the remaining 240 are less than two
    // chunks. The size must not be zero while there is payload, or the loop would never end.
    const size_t length = rest.size() >= 2 * chunk_bytes ? chunk_bytes : rest.size();
    out.push_back({header, to_bytes(rest.first(length))});
    rest = rest.subspan(length);
  }
}

}  // namespace

Result PLAX_PayloadSplitter::SplitRed(PacketList& packets) {
  Result result = Result::kOk;
  PacketList split;
  for (const auto& bundle : packets) {
    PacketList blocks;
    if (!unpack_red(bundle, blocks)) result = Result::kRedLengthMismatch;
    // Reversing puts the primary block in front, and CheckRedPayloads keeps the type it finds
    // there. A short bundle changes the result but does not stop the ones after it.
    std::move(blocks.rbegin(), blocks.rend(), std::back_inserter(split));
  }
  packets = std::move(split);
  return result;
}

size_t PLAX_PayloadSplitter::CheckRedPayloads(PacketList& packets) {
  if (packets.empty()) return 0;
  return std::erase_if(packets, [kept = packets.front().header.payload_type](const auto& packet) {
    return packet.header.payload_type != kept;
  });
}

Result PLAX_PayloadSplitter::SplitFec(const PacketList& packets, PLAX_DecoderDatabase& database) {
  for (const auto& packet : packets) {
    if (!database.GetDecoderInfo(packet.header.payload_type)) return Result::kUnknownPayloadType;
    // A placeholder still needs a registered type here, whereas SplitAudio lets it pass without
    // one.
    if (packet.sync_packet) continue;
    const PLAX_AudioDecoder* decoder = database.GetDecoder(packet.header.payload_type);
    if (decoder && decoder->PacketHasFec(packet.payload)) return Result::kFecSplitError;
  }
  return Result::kOk;
}

Result PLAX_PayloadSplitter::SplitAudio(const PacketList& packets,
                                        const PLAX_DecoderDatabase& database) {
  const bool known = std::ranges::all_of(packets, [&](const auto& packet) {
    return packet.sync_packet || database.GetDecoderInfo(packet.header.payload_type);
  });
  return known ? Result::kOk : Result::kUnknownPayloadType;
}

Result PLAX_PayloadSplitter::SplitBySamples(const PLAX_Packet& packet, size_t bytes_per_ms,
                                            uint32_t timestamps_per_ms, PacketList& out) {
  if (bytes_per_ms == 0) return Result::kFrameSplitError;
  // Halving continues until a chunk is under 40 ms. At 8 bytes per ms, 800 bytes become 400, then
  // 200, which gives four chunks of 25 ms.
  size_t chunk_bytes = packet.payload.size();
  while (chunk_bytes >= kMaxChunkMs * bytes_per_ms) chunk_bytes /= 2;
  cut(packet, chunk_bytes, chunk_bytes * timestamps_per_ms / bytes_per_ms, out);
  return Result::kOk;
}

Result PLAX_PayloadSplitter::SplitByFrames(const PLAX_Packet& packet, size_t bytes_per_frame,
                                           uint32_t timestamps_per_frame, PacketList& out) {
  if (bytes_per_frame == 0 || packet.payload.size() % bytes_per_frame != 0)
    return Result::kFrameSplitError;
  if (packet.payload.size() == bytes_per_frame) return Result::kNoSplit;
  cut(packet, bytes_per_frame, timestamps_per_frame, out);
  return Result::kOk;
}

}  // namespace plax::neteq
