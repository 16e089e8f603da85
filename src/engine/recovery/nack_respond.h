// Keeps a stream's last packets and decides which of those asked for are worth sending again.
// Thread-safe. While switched off it files nothing, answers nothing and ignores its settings.
//
// A number that the history does not hold is only counted, and asks for a key frame. What a request
// was refused goes to the log as one line with the counts, at most a few such lines a second of
// each kind, and none is written while the history is locked.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>

#include "base/engine_log.h"
#include "base/log_throttle.h"
#include "base/sequence_unwrapper.h"
#include "engine/protocol/arq_stats.h"
#include "engine/recovery/transmission_types.h"

namespace plax {

class NackRespond {
 public:
  NackRespond(TransmissionMode mode, bool audio);

  void enable(bool enabled);
  void set_rtt(uint32_t rtt_ms);
  void set_low_bandwidth(bool low);
  void set_capacity(uint32_t packets);
  uint32_t capacity() const;

  // A request for video at any age still gets a packet at most this many times, as an ordinary
  // one does before it asks for a key frame; then the packet asks for one key frame, and is
  // refused.
  static constexpr uint32_t kMaxAnyAgeVideoResends = 7;

  // In live mode the sequence number has 16 bits, and is filed and asked for unwrapped.
  void add_sent_packet(uint32_t sequence, ByteView packet, uint32_t redundancy_count,
                       MediaKind kind, bool redundant, int64_t now_ms);
  // `sequences` holds each number once (as NackPacker::unpack leaves them). A packet that would be
  // sent again is first offered to `may_leave`, when given, under the lock; what it holds back is
  // neither answered nor counted as sent.
  RtxAnswer respond(std::span<const uint32_t> sequences, bool bypass_age_check, int64_t now_ms,
                    const ResendGate& may_leave = {});

  // Does nothing unless `after` is held.
  void deactivate_after(uint32_t after, uint32_t last);
  // Those held from `first` to `last`, both included.
  void deactivate(uint32_t first, uint32_t last);
  // The packet has left the pacer for the first time: its age and its last copy count from
  // `time_ms`. The pacer reports packets about in the order filed, so this is mostly a step from
  // the one reported before.
  void set_departure_time(uint32_t sequence, int64_t time_ms);
  void set_sent_time(uint32_t sequence, int64_t time_ms);

  ArqRespondStat stat() const;

 private:
  struct RtxHistoryEntry {
    Bytes packet;
    uint32_t redundancy_count = 0;
    int64_t created_ms = 0;
    int64_t last_sent_ms = 0;
    uint32_t send_count = 0;  // Retransmissions only.
    bool key_frame_asked = false;
    bool active = true;
  };

  using History = std::map<uint32_t, RtxHistoryEntry>;

  // What one request was refused, and why, for its log line.
  struct Refusals {
    size_t not_held = 0;
    uint32_t first_not_held = 0;
    size_t inactive = 0;
    size_t resent_enough = 0;  // Audio sent twice, or asked for at any age too often.
    size_t low_bandwidth = 0;
    size_t audio_resent = 0;
    uint32_t largest_send_count = 0;
    // Set only when its line may be written.
    std::optional<int64_t> silence_ms;
    // Filled only when the request's line may be written.
    EngineLogLevel level = EngineLogLevel::kDebug;
    uint32_t history_first = 0;
    uint32_t history_last = 0;
    uint64_t held_back = 0;
    bool admitted = false;
  };

  History::iterator find_departing(uint32_t sequence);
  void erase_oldest();
  void count_filed(uint32_t redundancy_count, bool redundant, int64_t now_ms);
  bool admit_audio(const RtxHistoryEntry& entry, Refusals& refusals) const;
  bool admit_video(RtxHistoryEntry& entry, bool bypass_age_check, int64_t now_ms, RtxAnswer& answer,
                   Refusals& refusals) const;
  void count_resent(uint32_t sequence, const RtxHistoryEntry& entry, bool bypass_age_check,
                    Refusals& refusals);
  std::optional<int64_t> silence_ms(int64_t now_ms) const;
  void admit_lines(int64_t now_ms, Refusals& refusals);
  void log(const Refusals& refusals) const;

  const TransmissionMode mode_;
  const bool audio_;
  mutable std::mutex mutex_;
  bool enabled_ = false;
  bool low_bandwidth_ = false;
  uint32_t rtt_ms_ = 200;
  uint32_t capacity_;
  SequenceUnwrapper unwrapper_;
  // By sequence: requests name their packets, withdrawals name ranges, and the oldest leave first.
  History history_;
  // The packet of the last departure, or the end.
  History::iterator last_departure_ = history_.end();
  std::optional<int64_t> last_filed_ms_;
  ArqRespondStat::Medium stat_;
  int64_t stat_start_ms_ = 0;
  // Guarded by `mutex_`; the lines go out after it is released. The refusals that the info level
  // reports, the counts of a request that only the debug level shows, and the sender's silences.
  LogThrottle refusal_lines_;
  LogThrottle detail_lines_;
  LogThrottle silence_lines_;
};

}  // namespace plax
