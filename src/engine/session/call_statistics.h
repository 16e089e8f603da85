// The call's figures, refreshed by the network monitor tick: the loss of what we receive (which
// the relay and the members hear of), each member's receive level, the round trip, the upstream
// network state and the records that the media engine reads. Also the QoS layer's periodic check.
// The ticks run on the session thread; the reports may be read from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engine/qos/qos_encap_layer.h"
#include "engine/session/call_summary.h"
#include "engine/session/feedback_handlers.h"
#include "engine/session/media_plane.h"
#include "engine/session/media_sender.h"
#include "engine/session/member_table.h"
#include "engine/session/net_monitor.h"
#include "engine/session/quality_means.h"
#include "engine/session/receive_figures.h"
#include "engine/session/stream_signalling.h"
#include "engine/session/upstream_loss_reports.h"
#include "net/timers.h"

namespace plax {

class CallStatistics {
 public:
  CallStatistics(const SessionServices& services, QosEncapLayer& qos, MediaSender& sender,
                 MemberTable& members, const StreamDirectory& streams, StreamSignalling& signalling,
                 FeedbackHandlers& feedback);

  // Both timers; starting again replaces them.
  void start();
  // Also forgets the call's upstream losses.
  void stop();

  // The peer's heartbeat: how many of our packets it missed in its last period. Session thread.
  void on_peer_loss_report(uint8_t audio_lost, uint8_t video_lost);
  // The means of our upstream loss over the ticks since the start, -1 without any.
  void fill_upstream_loss_means(CallSummary& summary) const;

  NetstatInfo tx_report() const;
  // Also enters a two-party call's figures into the quality means.
  RxReportInfo rx_report(uint64_t uid);
  QualityReport quality_report() const;
  // In percent, of the last period.
  int32_t downstream_loss_percent() const { return downstream_loss_percent_; }
  // How many members the receive figures are kept for.
  size_t members_on_record() const {
    const std::lock_guard lock(mutex_);
    return members_state_.size();
  }
  // The members' packets that we missed in the last tick, for the echoes to the peer.
  uint16_t audio_lost() const { return audio_lost_; }
  uint16_t video_lost() const { return video_lost_; }

 private:
  // Kept only while the member is there: a member that comes back is made afresh, with new
  // transmissions whose counts start again, so its state does too.
  struct MemberState {
    std::weak_ptr<const Member> member;  // Whose state it is.
    std::array<uint32_t, 3> expected{};  // The transmissions' running counts.
    int16_t level = -1;
    ReceiveFigures figures;
    bool reported = false;  // Once a report period has passed.
    RxReportInfo report;
  };

  void on_monitor_tick();
  void on_check_qos_timer();
  int32_t count_active_members() const;
  void update_upstream_loss();
  void check_members();
  void report_downstream_loss();
  void update_reports();
  // Under `mutex_`.
  MemberState& state_of(const std::shared_ptr<Member>& member);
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
  Net::ForeverTimer monitor_timer_;
  Net::ForeverTimer qos_timer_;
  uint32_t ticks_ = 0;
  UpstreamLossReports upstream_reports_;
  // The totals of the last statistics pass, for the rates since.
  int64_t last_pass_ms_ = 0;
  QosStatistics last_sent_;
  // Of our audio, as last told to the encoder.
  uint32_t reported_audio_loss_percent_ = 0;
  std::atomic<int32_t> downstream_loss_percent_ = 0;
  std::atomic<uint16_t> audio_lost_ = 0;
  std::atomic<uint16_t> video_lost_ = 0;

  mutable std::mutex mutex_;  // Guards the five below.
  NetstatInfo tx_;
  // The record's upstream losses, added up once a tick, for the means of the call.
  UpstreamLossRates upstream_loss_sums_;
  int32_t upstream_loss_ticks_ = 0;
  std::map<uint64_t, MemberState> members_state_;
  LateArrivalDelta late_arrivals_;
  QualityMeans quality_;
};

}  // namespace plax
