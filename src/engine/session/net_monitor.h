// What the session receives, counted by sequence number for its loss figures: per member the
// windows of its audio, video and key-frame numbers, one window of the numbers that the repair
// datagrams carry, one of the transport-wide numbers of everything numbered, and the loss that
// each member's packets showed in the period since the figures were last taken.
//
// Thread-safe: the receive workers and the check-packet worker record, the session thread's ticks
// take the figures. One lock guards everything.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>

#include "engine/session/loss_count.h"

namespace plax {

// The numbering that a window follows.
enum class SequenceType : uint8_t { kAudio = 0, kVideo = 1, kKeyVideo = 2, kRepair = 3 };

// A member's loss over one period of its packets: the lost count that its loss counter added from
// the period's first packet to its highest, and the span of numbers between them.
struct LossRecord {
  uint32_t lost = 0;
  uint32_t first = 0;
  uint32_t highest = 0;
  uint32_t span = 0;

  bool operator==(const LossRecord&) const = default;
};
using LossRecords = std::map<uint64_t, LossRecord>;

// A loss in 1/256, of the last computation and smoothed over the computations.
struct DownLoss {
  uint32_t instant_q8 = 0;
  uint32_t smoothed_q8 = 0;
};

class NetMonitor {
 public:
  // `uid` is ignored for kRepair, whose window is the session's. kVideo marks the member as sending
  // video.
  void update_seq_window(uint64_t uid, uint32_t sequence, SequenceType type);
  // A transport-wide number, unwrapped to 32 bits.
  void update_transport_seq(uint32_t sequence);
  // A member that joins again numbers its packets afresh: its windows, the repair window and the
  // transport-wide window start over, though what they have seen stays known, and its period
  // losses are forgotten.
  void reset_member(uint64_t uid);
  // Whether anything of that type came from the member; never for kRepair.
  bool has_received(uint64_t uid, SequenceType type) const;
  // A member that logs out has received nothing.
  void clear_received(uint64_t uid);
  // A member that has left takes its windows, its activity and its period losses with it.
  void forget_member(uint64_t uid);
  // How many members have windows or activity on record.
  size_t members_on_record() const;
  // How many of these members have sent us both audio and regular video, whichever window their
  // numbers went to.
  int32_t count_active(std::span<const uint64_t> uids) const;

  // `lost` is the member's running lost count, as its LossCount gives it after `sequence`. Marks
  // the member as sending audio.
  void update_audio_loss(uint64_t uid, uint32_t lost, uint32_t sequence);
  // The same for the regular or the key-frame video that the member's FEC decoders pass on.
  void update_video_loss(uint64_t uid, bool key, uint32_t lost, uint32_t sequence);
  // The members' audio losses since the last take.
  LossRecords take_stat_map();
  // The members' regular and key-frame video together, lost counts and spans summed, since the
  // last take. A member with key frames only is left out.
  LossRecords take_stat_map_2();

  // Over every member's windows and the repair window, what was lost since the last call. The
  // smoothing truncates.
  DownLoss get_down_loss_rate();
  // The same over the transport-wide window, kept apart. The smoothing rounds.
  DownLoss get_transport_loss_rate();

 private:
  // The loss counter's value at the period's first packet is its base.
  struct PeriodLoss {
    uint32_t base = 0;
    uint32_t lost = 0;
    uint32_t first = 0;
    uint32_t highest = 0;

    LossRecord record() const;
  };
  using PeriodLosses = std::map<uint64_t, PeriodLoss>;
  using MemberWindows = std::array<SequenceWindow, 3>;

  static void record_loss(PeriodLosses& losses, uint64_t uid, uint32_t lost, uint32_t sequence);

  // What a member has been heard sending. Audio that a meeting's members number transport-wide
  // goes to no window of its own, so the windows cannot tell.
  struct Activity {
    bool audio = false;
    bool video = false;
  };

  mutable std::mutex mutex_;
  std::map<uint64_t, MemberWindows> windows_;
  std::map<uint64_t, Activity> activity_;
  SequenceWindow repair_;
  SequenceWindow transport_;
  PeriodLosses audio_loss_;
  PeriodLosses video_loss_;
  PeriodLosses key_loss_;
  DownLoss down_loss_;
  DownLoss transport_loss_;
};

}  // namespace plax
