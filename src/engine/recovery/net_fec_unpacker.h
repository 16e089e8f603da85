// The receiving half of a stream, audio or video, session or live: passes media packets on as they
// come, rebuilds lost ones from repair packets and redundant copies, and tells the NACK generator
// of both. Whatever cannot be read is dropped.
//
// Unpacking belongs to one thread at a time; the figures may be read from any.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "base/sequence_unwrapper.h"
#include "engine/recovery/fec_receive_stats.h"
#include "engine/recovery/fec_receive_window.h"
#include "engine/recovery/nack_generate.h"
#include "engine/recovery/reliable_jitter_buffer.h"

namespace plax {

// Keeps a stray packet with a wild number from dragging the receiver's buffers along.
class JumpFilter {
 public:
  explicit JumpFilter(uint32_t max_jump) : max_jump_(max_jump) {}

  // A jump is believed at the 100th packet in a row.
  bool admit(uint32_t source_number);

 private:
  const uint32_t max_jump_;
  std::optional<uint32_t> last_;
  int jumps_in_a_row_ = 0;
};

class NetFecUnpacker {
 public:
  using SessionOutput = std::function<void(const UnpackedPacket&)>;
  using LiveOutput = std::function<void(const LiveMediaUnit&)>;

  // The generator may be null. It and the outputs must outlive the unpacker.
  NetFecUnpacker(MediaKind kind, TransmissionMode mode, bool compact_mode, NackGenerate* generator,
                 const SessionOutput& session_output, const LiveOutput& live_output);

  void unpack_video(ByteView packet, MediaKind kind, uint32_t ssrc);
  void unpack_audio(ByteView packet, bool retransmitted);
  void unpack_live(const LivePacket& packet, MediaKind kind);

  FecReceiveStats& stats() { return stats_; }
  // Null except in live mode.
  const ReliableJitterBuffer* reorder_buffer() const { return reorder_ ? &*reorder_ : nullptr; }
  uint32_t recovered_red_count() const { return recovered_red_count_; }
  uint32_t last_fec_k_mark() const { return last_fec_k_mark_; }

 private:
  // Where a session packet came from.
  struct Origin {
    MediaKind kind = MediaKind::kAudio;
    uint32_t ssrc = 0;
    bool retransmitted = false;
  };

  std::optional<SessionFecPacket> read_session_head(ByteView packet, const Origin& origin);
  void receive_in_group(const SessionFecPacket& packet, const Origin& origin);
  uint32_t receive_with_red(const SessionFecPacket& packet, bool retransmitted);
  void pass_on(UnpackedPacket packet, bool has_audio_sequence);

  void receive_live_in_group(ByteView body, uint32_t tsn, MediaKind kind);
  void log_live_arrival(uint32_t tsn);
  void pass_on_in_order(LiveMediaUnit unit, uint32_t repairs_after);

  // Says whether the packet had been asked for.
  bool report(const FecHead& head, MediaKind kind);
  void report_alone(uint32_t tsn, std::optional<uint32_t> source_number, MediaKind kind);
  const char* medium() const { return audio_ ? "audio" : "video"; }

  const bool audio_;
  NackGenerate* const generator_;
  const SessionOutput& session_output_;
  const LiveOutput& live_output_;
  FecReceiveWindow window_;
  FecReceiveStats stats_;

  JumpFilter jump_filter_;
  std::atomic<uint32_t> recovered_red_count_{0};
  std::atomic<uint32_t> last_fec_k_mark_{0};

  SequenceUnwrapper unwrapper_;
  std::optional<uint32_t> highest_live_tsn_;
  int64_t last_live_arrival_ms_ = 0;
  std::optional<ReliableJitterBuffer> reorder_;
};

}  // namespace plax
