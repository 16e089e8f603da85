#include "engine/session/call_statistics.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/engine_log.h"
#include "net/event_loop.h"

namespace plax {
namespace {

// The receive level of a loss: 0 up to 2 %, 1 up to 5 %, 2 up to 10 %, else 3.
int16_t level_of(uint32_t loss_percent) {
  if (loss_percent <= 2) return 0;
  if (loss_percent <= 5) return 1;
  if (loss_percent <= 10) return 2;
  return 3;
}

// -1 when nothing was expected.
int32_t loss_percent(uint32_t expected, uint32_t received) {
  if (expected == 0) return -1;
  const uint32_t lost = received < expected ? expected - received : 0;
  return static_cast<int32_t>(uint64_t{lost} * 100 / expected);
}

// Of a member's packets in the period; 0 without any.
int32_t period_loss_percent(const LossRecords& records, uint64_t uid) {
  const auto record = records.find(uid);
  if (record == records.end() || record->second.span == 0) return 0;
  return static_cast<int32_t>(
      std::min<uint64_t>(uint64_t{record->second.lost} * 100 / record->second.span, 100));
}

uint16_t total_lost(const LossRecords& records) {
  uint32_t lost = 0;
  for (const auto& [uid, record] : records) lost += record.lost;
  return static_cast<uint16_t>(std::min<uint32_t>(lost, UINT16_MAX));
}

// Peers from this version on number every datagram in one transport-wide sequence, in which the
// loss shows whatever it hits.
constexpr uint16_t kFirstTransportWideLossVersion = 53;

// The smaller of two smallest k, and the sums of both.
FecGroupSums operator+(const FecGroupSums& a, const FecGroupSums& b) {
  return {a.k_sum + b.k_sum, a.n_sum + b.n_sum, std::min(a.smallest_k, b.smallest_k)};
}

}  // namespace

CallStatistics::CallStatistics(const SessionServices& services, QosEncapLayer& qos,
                               MediaSender& sender, MemberTable& members,
                               const StreamDirectory& streams, StreamSignalling& signalling,
                               FeedbackHandlers& feedback)
    : context_(services.context),
      route_(services.route),
      on_monitor_tick_(services.on_monitor_tick),
      qos_(qos),
      sender_(sender),
      members_(members),
      streams_(streams),
      signalling_(signalling),
      feedback_(feedback),
      monitor_timer_(services.context.loop),
      qos_timer_(services.context.loop) {}

void CallStatistics::start() {
  {
    const std::lock_guard lock(mutex_);
    quality_ = {};
    late_arrivals_.reset();
  }
  monitor_timer_.start(context_.period_ms(context_.timing.net_monitor, "start_net_monitor_timer"),
                       [this] { on_monitor_tick(); });
  qos_timer_.start(context_.period_ms(context_.timing.qos_check, "check_qos_periodically_timer"),
                   [this] { on_check_qos_timer(); });
}

void CallStatistics::on_check_qos_timer() {
  int32_t push_rtt_ms = 0;
  {
    const std::lock_guard lock(mutex_);
    push_rtt_ms = tx_.push_rtt_ms;
  }
  qos_.check_qos(static_cast<int32_t>(members_.size()), count_active_members(), push_rtt_ms);
}

// A member counts as active once it has sent us both audio and video. From four of them on, our
// video goes in full-size packets.
int32_t CallStatistics::count_active_members() const {
  std::vector<uint64_t> uids;
  for (const auto& member : members_.all()) uids.push_back(member->uid);
  return context_.net_monitor.count_active(uids);
}

void CallStatistics::stop() {
  monitor_timer_.stop();
  qos_timer_.stop();
  upstream_reports_.clear_reports();
  const std::lock_guard lock(mutex_);
  upstream_loss_sums_ = {};
  upstream_loss_ticks_ = 0;
}

void CallStatistics::on_peer_loss_report(uint8_t audio_lost, uint8_t video_lost) {
  upstream_reports_.on_peer_report(audio_lost, video_lost);
}

void CallStatistics::fill_upstream_loss_means(CallSummary& summary) const {
  const std::lock_guard lock(mutex_);
  const auto mean = [this](uint32_t sum) {
    return sum > 0 && upstream_loss_ticks_ > 0 ? static_cast<int>(sum) / upstream_loss_ticks_ : -1;
  };
  summary.audio.mean_up_loss_percent = mean(upstream_loss_sums_.audio_percent);
  summary.video.mean_up_loss_percent = mean(upstream_loss_sums_.video_percent);
}

void CallStatistics::on_monitor_tick() {
  ++ticks_;
  check_members();
  if (ticks_ % 2 == 0) report_downstream_loss();
  update_upstream_loss();

  const SmoothedRtt& peer = qos_.round_trips().peer;
  const int32_t rtt_x8 = peer.x8() >= 1 ? peer.x8() : peer.last_x8();
  call_if_set(on_monitor_tick_, peer.x8());
  qos_.mark_udp_rtt_stale();
  {
    const std::lock_guard lock(mutex_);
    tx_.push_rtt_ms = rtt_x8 / 8;
    upstream_loss_sums_.audio_percent += static_cast<uint32_t>(tx_.audio_loss_percent);
    upstream_loss_sums_.video_percent += static_cast<uint32_t>(tx_.video_loss_percent);
    ++upstream_loss_ticks_;
  }
  if (ticks_ % 2 == 0) update_reports();
}

// What the peer says of our packets, else what the QoS layer measured, for the QoS layer to
// believe when its delay feedback stops.
void CallStatistics::update_upstream_loss() {
  UpstreamLossRates measured;
  {
    const std::lock_guard lock(mutex_);
    measured = {.video_percent = static_cast<uint32_t>(tx_.video_loss_percent),
                .audio_percent = static_cast<uint32_t>(tx_.audio_loss_percent)};
  }
  const CallConditions call = qos_.conditions();
  const SendCounts& sent = sender_.counts();
  qos_.set_session_upstream_loss(upstream_reports_.take_upstream_loss(
      call.meeting_mode, call.is_video(), {sent.audio_packets, sent.video_packets},
      Net::EventLoop::now_seconds(), measured));
}

// What the legs towards us lose: over the members' own numberings and the repair datagrams', or
// over the transport-wide numbers that a newer peer, or the relay of a meeting, gives everything.
void CallStatistics::report_downstream_loss() {
  const CallConditions call = qos_.conditions();
  NetMonitor& monitor = context_.net_monitor;
  const DownLoss loss = !call.meeting_mode && call.peer_version < kFirstTransportWideLossVersion
                            ? monitor.get_down_loss_rate()
                            : monitor.get_transport_loss_rate();
  downstream_loss_percent_ = static_cast<int32_t>(loss.instant_q8 * 100 / 256);
  if (downstream_loss_percent_ != 0)
    ELOG(kInfo, "down_stream_lossrate %d", downstream_loss_percent_.load());
  const int32_t rtt_ms = qos_.round_trips().media.average_ms();
  route_.send_downstream_loss_rate(static_cast<uint16_t>(loss.smoothed_q8),
                                   static_cast<uint16_t>(std::max(rtt_ms, 0)));
}

// Each member's receive level, from what its packets lost in the period: audio as it arrives, and
// in a video call the video that repair could not make good.
void CallStatistics::check_members() {
  NetMonitor& monitor = context_.net_monitor;
  const LossRecords audio = monitor.take_stat_map();
  const LossRecords video = monitor.take_stat_map_2();
  audio_lost_ = total_lost(audio);
  video_lost_ = total_lost(video);
  const bool video_call = qos_.conditions().is_video();

  const std::lock_guard lock(mutex_);
  const std::vector<MemberTable::MemberPtr> present = members_.all();
  // Members who have left take their figures with them. Both run in uid order, so one walk
  // through them both finds those.
  auto next_present = present.begin();
  std::erase_if(members_state_, [&](const auto& entry) {
    while (next_present != present.end() && (*next_present)->uid < entry.first) ++next_present;
    return next_present == present.end() || (*next_present)->uid != entry.first;
  });
  for (const auto& member : present) {
    MemberState& state = state_of(member);
    const int32_t audio_percent = period_loss_percent(audio, member->uid);
    const int32_t video_percent = video_call ? period_loss_percent(video, member->uid) : 0;
    const int16_t level = std::max(level_of(static_cast<uint32_t>(audio_percent)),
                                   level_of(static_cast<uint32_t>(video_percent)));
    if (level == state.level) continue;
    state.level = level;
    NetstatInfo info;
    info.push_rtt_ms = tx_.push_rtt_ms;
    info.audio_loss_percent = audio_percent;
    info.video_loss_percent = video_percent;
    call_if_set(context_.callbacks.on_netstat_change, member->uid, level, info);
  }
}

void CallStatistics::update_reports() {
  const UpstreamLossRates upstream = qos_.calc_upstream_loss_rate();
  qos_.check_upstream_net_state(upstream, context_.config.client_id);
  if (upstream.audio_percent !=
      std::exchange(reported_audio_loss_percent_, upstream.audio_percent)) {
    call_if_set(context_.callbacks.on_packet_loss_rate, upstream.audio_percent);
  }
  const QosStatistics sent = qos_.take_statistics();
  const std::map<uint64_t, uint32_t> delays = signalling_.take_buffer_delays();
  const ControllerFigures& controller = feedback_.figures();

  const std::lock_guard lock(mutex_);
  tx_.audio_loss_percent = static_cast<int32_t>(upstream.audio_percent);
  tx_.video_loss_percent = static_cast<int32_t>(upstream.video_percent);
  tx_.jitter = sent.jitter_ms;
  tx_.target_kbps = controller.target_kbps;
  tx_.bandwidth_kbps = controller.bandwidth_kbps;
  tx_.send_buffer_ms = controller.send_buffer_ms;
  tx_.min_rtt_ms = controller.min_rtt_ms;
  tx_.protocol_version = qos_.conditions().media_version();
  tx_.audio_red_level = sent.audio_red_level;
  tx_.video_queue_delay_ms = sent.video_queue_delay_ms;
  tx_.audio_queue_delay_ms = sent.audio_queue_delay_ms;
  tx_.is_turn_off_bigstream = sent.is_turn_off_bigstream;
  tx_.simulcast_mode = static_cast<uint32_t>(qos_.conditions().simulcast_mode);
  fill_send_rates(sent, now_ms());
  fill_send_figures(sent);

  for (const auto& member : members_.all()) {
    MemberState& state = state_of(member);
    RxReportInfo& report = state.report;
    // After repair: what the transmissions passed on of what they expected.
    const auto after_repair = [&](Transmission* transmission, size_t kind) {
      if (!transmission) return std::pair<uint32_t, uint32_t>{0, 0};
      const ReceivedCount count = transmission->take_received_count();
      const uint32_t expected = count.last_sequence - state.expected[kind];
      state.expected[kind] = count.last_sequence;
      return std::pair{expected, count.count};
    };
    const auto [audio_expected, audio_received] = after_repair(member->audio.get(), 0);
    report.audio_loss_percent = loss_percent(audio_expected, audio_received);
    uint32_t video_expected = 0;
    uint32_t video_received = 0;
    if (const auto ssrc = streams_.received(member->uid)) {
      const auto [e1, r1] = after_repair(member->video(*ssrc, MediaKind::kVideo).get(), 1);
      const auto [e2, r2] = after_repair(member->video(*ssrc, MediaKind::kKeyVideo).get(), 2);
      video_expected = e1 + e2;
      video_received = r1 + r2;
    }
    report.video_loss_percent = loss_percent(video_expected, video_received);
    const auto delay = delays.find(member->uid);
    report.video_jitter_buffer_delay_ms =
        delay == delays.end() ? -1 : static_cast<int32_t>(delay->second);
    update_receive_figures(*member, state);
  }
}

CallStatistics::MemberState& CallStatistics::state_of(const std::shared_ptr<Member>& member) {
  MemberState& state = members_state_[member->uid];
  if (state.member.lock() != member) state = MemberState{.member = member};
  return state;
}

void CallStatistics::update_receive_figures(Member& member, MemberState& state) {
  RxReportInfo& report = state.report;
  if (const auto merge_delay_ms = member.counts.take_merge_delay_ms()) {
    report.video_merge_frame_delay_ms = *merge_delay_ms;
  } else if (!state.reported) {
    report.video_merge_frame_delay_ms = -1;
  }
  const LateArrivals late = qos_.late_arrivals();
  late_arrivals_.update(late.distance, late.count, report);

  VideoReceiveSample video;
  DisorderCounts disorder{};
  if (member.audio) disorder[0] = member.audio->get_disorder_counts();
  if (const auto ssrc = streams_.received(member.uid)) {
    const std::array<MediaKind, 2> kinds = {MediaKind::kVideo, MediaKind::kKeyVideo};
    for (size_t i = 0; i < kinds.size(); ++i) {
      const auto transmission = member.video(*ssrc, kinds[i]);
      if (!transmission) continue;
      const FecGroupOutcomes groups = transmission->get_group_outcomes();
      video.groups.complete += groups.complete;
      video.groups.incomplete += groups.incomplete;
      video.received = video.received + transmission->take_received_groups();
      video.largest_shortfall =
          std::max(video.largest_shortfall, transmission->take_largest_shortfall());
      disorder[i + 1] = transmission->get_disorder_counts();
    }
  }
  state.figures.update(video, disorder, report);
  report.key_frame_attempts = member.counts.take_key_frames_to_whole();
  state.reported = true;
}

// The QoS layer counts bytes from the start; the record gives the rates of the last period, by
// layer for those that somebody receives.
void CallStatistics::fill_send_rates(const QosStatistics& sent, int64_t now_ms) {
  const int64_t elapsed_ms = last_pass_ms_ == 0 ? 0 : now_ms - last_pass_ms_;
  const auto kbps = [elapsed_ms](uint64_t total, uint64_t before) {
    return static_cast<int32_t>(kbps_between(before, std::max(total, before), elapsed_ms));
  };
  tx_.audio_send_kbps = kbps(sent.sent_audio_bytes, last_sent_.sent_audio_bytes);
  tx_.padding_send_kbps = kbps(sent.sent_rtx_bytes, last_sent_.sent_rtx_bytes);
  tx_.layers.clear();
  const std::map<uint32_t, uint32_t> key_frames = sender_.take_key_frames_sent();
  const std::map<VideoSimulcastRes, uint16_t> limits = signalling_.downstream_limits();
  for (const auto& [ssrc, stream] : sent.streams) {
    const VideoSimulcastRes layer = ssrc_to_stream_index(ssrc);
    if (layer == VideoSimulcastRes::kUnknown || !streams_.is_wanted(ssrc)) continue;
    const auto before = last_sent_.streams.find(ssrc);
    NetstatInfo::Layer& figures = tx_.layers[layer];
    figures.send_kbps =
        kbps(stream.sent_bytes, before == last_sent_.streams.end() ? 0 : before->second.sent_bytes);
    figures.dropped_frames = static_cast<int32_t>(stream.dropped_frames);
    figures.long_jump = stream.long_jump ? 1 : 0;
    figures.encode_usage_percent = stream.encode_usage_percent;
    figures.resolution_adapted = stream.resolution_adapted;
    // By layer, as the receivers last set it: also a limit of 0, which the QoS layer ignores.
    const auto limit = limits.find(layer);
    figures.downstream_limit_kbps = limit == limits.end() ? 0 : limit->second;
    const auto sent_key_frames = key_frames.find(ssrc);
    if (sent_key_frames != key_frames.end()) {
      figures.key_frames = static_cast<int32_t>(sent_key_frames->second);
    }
    fill_sent_fec(ssrc, figures);
  }
  last_sent_ = sent;
  last_pass_ms_ = now_ms;
}

// The repair that our own transmissions of a layer added in the period, and the group they use.
void CallStatistics::fill_sent_fec(uint32_t ssrc, NetstatInfo::Layer& figures) {
  const VideoStreamTransmissions own = sender_.own_video(ssrc);
  if (!own.regular) return;
  if (const auto group = own.regular->get_fec_k_n()) {
    figures.fec_k = group->k;
    figures.fec_n = group->n;
  }
  uint64_t source = 0;
  uint64_t total = 0;
  uint32_t smallest_k = kNoSmallestK;
  for (const auto& transmission : {own.regular, own.key}) {
    if (!transmission) continue;
    const SentCounts counts = transmission->take_sent_counts();
    source += counts.source;
    total += uint64_t{counts.source} + counts.repair;
    smallest_k = std::min(smallest_k, transmission->take_sent_groups().smallest_k);
  }
  figures.redundancy_percent =
      source == 0 ? -1 : static_cast<int32_t>((total - source) * 100 / source);
  figures.min_fec_k = static_cast<int32_t>(smallest_k);
}

// What the encoders handed over, the repair that answered requests, the estimator's extremes and
// how far audio and video drift apart.
void CallStatistics::fill_send_figures(const QosStatistics& sent) {
  const SendCounts& counts = sender_.counts();
  tx_.video_frames_from_encoder = counts.video_frames;
  tx_.audio_packets_from_encoder = counts.audio_from_encoder;

  ArqRespondStat answered;
  for (const auto& [ssrc, stream] : sent.streams) {
    if (!streams_.is_wanted(ssrc)) continue;
    const VideoStreamTransmissions own = sender_.own_video(ssrc);
    for (const auto& transmission : {own.regular, own.key}) {
      if (transmission) answered = answered + transmission->get_arq_respond_stat();
    }
  }
  answered = answered + sender_.own_audio()->get_arq_respond_stat();
  const auto low_32 = [](const ArqRespondStat::Medium& medium) {
    return NetstatInfo::Retransmissions{static_cast<uint32_t>(medium.total_pkts),
                                        static_cast<uint32_t>(medium.arq_pkts),
                                        static_cast<uint32_t>(medium.max_respond_pkts)};
  };
  tx_.video_arq = low_32(answered.video);
  tx_.audio_arq = low_32(answered.audio);

  for (const auto& [layer, qp] : qos_.calc_video_stream_loss()) {
    if (const auto figures = tx_.layers.find(layer); figures != tx_.layers.end()) {
      figures->second.mean_qp = qp;
    }
  }

  BweExtremes& bwe = feedback_.bwe_extremes();
  tx_.bwe_net_delay_max = bwe.net_delay_max_ms;
  tx_.bwe_net_delay_min = bwe.net_delay_min_ms;
  tx_.bwe_threshold_max = bwe.threshold_max_ms;
  tx_.bwe_threshold_min = bwe.threshold_min_ms;
  bwe.start_period();
  const CallConditions call = qos_.conditions();
  if (!call.bbr_mode && call.pacing()) {
    ELOG_SINK(kDebug,
              "#S #BWE bwe_net_delay_max %d ms   bwe_net_delay_min %d ms  instant_rtt RTT is %d ms",
              bwe.net_delay_max_ms, bwe.net_delay_min_ms, qos_.round_trips().first_rtt_ms);
    ELOG_SINK(kDebug, "#S #BWE bwe_threshold_max %d ms   bwe_threshold_min %d ms ",
              bwe.threshold_max_ms, bwe.threshold_min_ms);
  }

  // A gap of seconds says that one of the two has stopped, not that they drift.
  constexpr int32_t kLargestAvGapMs = 3000;
  tx_.av_gap_engine_ms = sender_.take_largest_av_gap_ms();
  tx_.av_gap_network_ms = sent.av_timestamp_gap_ms;
  if (!call.is_video() || std::abs(tx_.av_gap_engine_ms) > kLargestAvGapMs) {
    tx_.av_gap_engine_ms = tx_.av_gap_network_ms = -1;
  }
}

RxReportInfo CallStatistics::rx_report(uint64_t uid) {
  RxReportInfo report;
  const auto member = members_.find(uid);
  if (!member) return report;
  {
    const std::lock_guard lock(mutex_);
    const auto state = members_state_.find(uid);
    if (state != members_state_.end() && state->second.reported) {
      report = state->second.report;
      if (!context_.config.meeting) quality_.add(report);
      // The figures handed out are those of the whole downstream.
      report.audio_loss_percent = report.video_loss_percent = downstream_loss_percent_;
    } else {
      for (int32_t* figure :
           {&report.video_fec_recovery_percent, &report.video_redundancy_percent,
            &report.video_min_fec_k, &report.video_max_unrecovered, &report.key_frame_attempts,
            &report.video_loss_percent, &report.audio_loss_percent, &report.late_by_1_to_3,
            &report.late_by_4_to_9, &report.late_by_10_or_more}) {
        *figure = -1;
      }
    }
  }
  ArqRecvStat repair;
  if (const auto ssrc = streams_.received(uid)) {
    for (const MediaKind kind : {MediaKind::kKeyVideo, MediaKind::kVideo}) {
      if (const auto transmission = member->video(*ssrc, kind)) {
        repair = repair + transmission->get_arq_recv_stat();
      }
    }
  }
  if (member->audio) repair = repair + member->audio->get_arq_recv_stat();
  report.video_nacks_given_up = static_cast<uint32_t>(repair.video.given_up);
  report.video_max_arq_delay_ms = static_cast<uint32_t>(repair.video.max_arq_delay_ms);
  report.audio_nacks_given_up = static_cast<uint32_t>(repair.audio.given_up);
  report.audio_max_arq_delay_ms = static_cast<uint32_t>(repair.audio.max_arq_delay_ms);
  report.audio_bytes = member->counts.audio_bytes;
  report.video_bytes = member->counts.video_bytes;
  report.audio_packets = member->counts.audio_broadcasts;
  report.video_packets = member->counts.video_broadcasts;
  report.key_frame_packets = member->counts.key_broadcasts;
  report.audio_packets_handled = member->counts.audio_packets;
  report.video_packets_handled = member->counts.video_packets_handled;
  report.key_frame_packets_handled = member->counts.key_packets_handled;
  return report;
}

QualityReport CallStatistics::quality_report() const {
  QualityReport report;
  if (context_.config.meeting) return report;
  {
    const std::lock_guard lock(mutex_);
    quality_.fill(report);
  }
  const auto peer = members_.all();
  if (!peer.empty()) report["other_uid"] = peer.front()->uid;
  return report;
}

NetstatInfo CallStatistics::tx_report() const {
  const std::lock_guard lock(mutex_);
  return tx_;
}

}  // namespace plax
