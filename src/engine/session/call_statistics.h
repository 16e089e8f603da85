// The call's figures, refreshed by the network monitor tick: the loss of what we receive (which
// the relay and the members hear of), each member's receive level, the round trip, the upstream
// network state and the records that the media engine reads. Also the QoS layer's periodic check.
// The ticks run on the session thread; the reports may be read from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "engine/qos/qos_encap_layer.h"
#include "engine/session/feedback_handlers.h"
#include "engine/session/loss_repair.h"
#include "engine/session/media_plane.h"
#include "engine/session/media_sender.h"
#include "engine/session/member_table.h"
#include "engine/session/quality_means.h"
#include "engine/session/receive_figures.h"
#include "engine/session/stream_signalling.h"
#include "net/timers.h"

namespace plax {

class CallStatistics {
 public:
  CallStatistics(const SessionServices& services, QosEncapLayer& qos, MediaSender& sender,
                 MemberTable& members, const StreamDirectory& streams, StreamSignalling& signalling,
                 FeedbackHandlers& feedback, const LossRepair& repair);

  // Both timers; starting again replaces them.
  void start();
  void stop();

  NetstatInfo tx_report() const;
  // Also enters a two-party call's figures into the quality means.
  RxReportInfo rx_report(uint64_t uid);
  QualityReport quality_report() const;
  // In percent, of the last period.
  int32_t downstream_loss_percent() const { return downstream_loss_percent_; }
  // The members' packets that we missed in the last tick, for the echoes to the peer.
  uint16_t audio_lost() const { return audio_lost_; }
  uint16_t video_lost() const { return video_lost_; }

 private:
  // What a member's arrival counts showed at the last tick, by kind.
  struct Snapshot {
    uint32_t expected = 0;
    uint32_t received = 0;

    // Moves on to the counts of now; returns what was expected since and adds what was lost.
    uint32_t advance(uint32_t now_expected, uint32_t now_received, uint32_t& lost);
  };
  struct MemberState {
    std::array<Snapshot, 3> arrivals{};
    std::array<uint32_t, 3> expected{};  // The transmissions' running counts.
    int16_t level = -1;
    ReceiveFigures figures;
    bool reported = false;  // Once a report period has passed.
    RxReportInfo report;
  };

  void on_monitor_tick();
  void report_downstream_loss(uint32_t expected, uint32_t lost);
  void check_member(const Member& member, MemberState& state, uint32_t& expected,
                    std::array<uint32_t, 3>& lost);
  void update_reports();
  void update_receive_figures(Member& member, MemberState& state);
  void fill_send_rates(const QosStatistics& sent, int64_t now_ms);
  void fill_sent_fec(uint32_t ssrc, NetstatInfo::Layer& figures);
  void fill_send_figures(const QosStatistics& sent);

  SessionContext& context_;
  Route& route_;
  const std::function<void(int)> on_monitor_tick_;
  QosEncapLayer& qos_;
  MediaSender& sender_;
  MemberTable& members_;
  const StreamDirectory& streams_;
  StreamSignalling& signalling_;
  FeedbackHandlers& feedback_;
  const LossRepair& repair_;
  Net::ForeverTimer monitor_timer_;
  Snapshot repair_arrivals_;  // Of the repair datagrams.
  Net::ForeverTimer qos_timer_;
  uint32_t ticks_ = 0;
  // The totals of the last statistics pass, for the rates since.
  int64_t last_pass_ms_ = 0;
  QosStatistics last_sent_;
  uint16_t smoothed_loss_q8_ = 0;
  // Of our audio, as last told to the encoder.
  uint32_t reported_audio_loss_percent_ = 0;
  std::atomic<int32_t> downstream_loss_percent_ = 0;
  std::atomic<uint16_t> audio_lost_ = 0;
  std::atomic<uint16_t> video_lost_ = 0;

  mutable std::mutex mutex_;  // Guards the three below.
  NetstatInfo tx_;
  std::map<uint64_t, MemberState> members_state_;
  LateArrivalDelta late_arrivals_;
  QualityMeans quality_;
};

}  // namespace plax
