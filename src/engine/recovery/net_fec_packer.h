// The sending half of a stream, audio or video, session or live: frames its packets, protects them
// with repair packets or (audio) redundant copies, and keeps them for retransmission.
//
// Packing belongs to one thread at a time; the settings, counts and responders to any.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "engine/recovery/fec_code_choice.h"
#include "engine/recovery/fec_group_encoder.h"
#include "engine/recovery/live_red_head.h"
#include "engine/recovery/nack_respond.h"
#include "engine/recovery/red_head.h"
#include "engine/recovery/red_history.h"

namespace plax {

// How an audio stream repeats its packets.
struct RedSettings {
  std::atomic<bool> enabled{false};  // Never comes back once cleared.
  std::atomic<int> count{1};
  std::atomic<bool> duration_bytes{false};
};

class NetFecPacker {
 public:
  using SessionOutput = std::function<void(ByteView packet, bool is_repair)>;
  using LiveOutput = std::function<void(const LivePacket&)>;

  NetFecPacker(FecGroupSize code, bool audio, TransmissionMode mode, bool compact_mode);

  // Returns the packet's source number, unless it was dropped or FEC is off.
  std::optional<uint32_t> pack(ByteView packet, MediaKind kind, const SessionOutput& output);
  void pack_live(ByteView head, ByteView extensions, ByteView fragment, uint32_t timestamp,
                 const LiveOutput& output);

  void set_source_counter(uint32_t number) { encoder_.set_next_source_number(number); }
  bool is_group_closed() const { return group_closed_; }

  FecCodeChoice& codes() { return codes_; }
  RedSettings& red() { return red_; }
  void set_version(int version);
  int version() const { return version_; }

  // Audio has one responder and video one for each of its kinds; compact mode has none.
  NackRespond* responder(MediaKind kind) const;
  std::span<const std::unique_ptr<NackRespond>> responders() const { return responders_; }

  SentCounts take_sent_counts();
  FecGroupSums take_sent_groups();

 private:
  using FramedOutput = std::function<void(const FecHead&, ByteView body)>;

  bool check_code(FecGroupSize code, int version) const;
  uint32_t pack_with_red(ByteView packet, int version, const SessionOutput& output);
  void pack_live_with_red(ByteView head, LiveRedSource current, const LiveOutput& output);
  // Gives out `unit_` and, if that completes its group, the repair packets.
  FecHead protect_unit(FecGroupSize code, const FramedOutput& output);
  FecHead number_unprotected();
  void count_group(FecGroupSize code);
  void log_protection(bool red);

  const bool audio_;
  FecCodeChoice codes_;
  RedSettings red_;
  std::atomic<int> version_{0};
  std::vector<std::unique_ptr<NackRespond>> responders_;

  FecGroupEncoder encoder_;
  int group_version_ = 0;
  bool group_closed_ = true;
  uint32_t next_audio_sequence_ = 0;
  RedHistory<RedSource> red_history_;
  RedHistory<LiveRedSource> live_red_history_;
  std::optional<bool> logged_red_;
  Bytes unit_;
  Bytes packet_;

  std::mutex counts_mutex_;
  SentCounts counts_;
  FecGroupSums groups_;
};

}  // namespace plax
