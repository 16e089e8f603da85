// Turns requests for lost packets into NACK packets, and back. Thread-safe.
//
//   packet: tag (6) | body head (1) | groups, 1300 bytes at most
//   group:  u64 uid or u32 ssrc | items
//   item:   u8 last of group (bit 7) and media type | u8 N | N x (u32 base, u32 mask)
//
// Bit i of a mask stands for base + 1 + i.
//
// A received packet is read as far as an honest one reaches: its numbers are expanded up to the
// largest resend history, and each request keeps a number once.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/log_throttle.h"
#include "engine/recovery/packed_item.h"
#include "engine/recovery/transmission_types.h"

namespace plax {

struct NackRequest {
  uint64_t uid = 0;
  uint32_t ssrc = 0;
  MediaKind media_type = MediaKind::kAudio;  // From a peer, any value below 128.
  bool has_client_id = false;
  bool has_stream_ssrc = false;
  std::vector<uint32_t> sequences{};

  bool operator==(const NackRequest&) const = default;
};

class NackPacker {
 public:
  // Numbers taken out of one packet: no history holds more to answer. Ours name at most 51 of a
  // stream in a pass, and 1300 bytes of full masks about 5,300.
  static constexpr size_t kMaxSequencesPerPacket = kLargestResendHistory;
  // Requests taken out of one packet: 1300 bytes hold at most 92 groups of one item.
  static constexpr size_t kMaxRequestsPerPacket = 128;

  // Version 2 names streams by ssrc; any other is version 1, which names them by uid.
  NackPacker(int version, std::shared_ptr<PacketTsnAllocator> tags);

  // Ignores a request that is empty, or whose stream and media type already have one waiting.
  void add_nack(const NackRequest& request);
  // The packets for everything added since the last call. Only their bytes are set.
  std::vector<PackedItem> pack();
  // Reads both versions. A malformed packet gives the requests that could be read. Ranges and
  // requests beyond the limits above are read over, not expanded, and logged once a packet.
  std::vector<NackRequest> unpack(ByteView packet);

  // Sequence numbers added, and unpacked.
  uint64_t sent_count() const { return sent_count_; }
  uint64_t received_count() const { return received_count_; }

 private:
  void log_over_limits(size_t ranges, size_t items);

  const bool by_ssrc_;
  const std::shared_ptr<PacketTsnAllocator> tags_;
  std::mutex mutex_;
  std::map<uint64_t, std::map<MediaKind, std::vector<uint32_t>>> pending_;
  std::atomic<uint64_t> sent_count_{0};
  std::atomic<uint64_t> received_count_{0};
  std::mutex log_mutex_;
  LogThrottle log_throttle_;  // Guarded by `log_mutex_`.
};

}  // namespace plax
