#include "engine/session/call_statistics.h"

#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "base/engine_log.h"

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

// A rise is followed quickly, a fall slowly.
uint16_t smooth(uint16_t smoothed, uint16_t raw) {
  const double weight = raw < smoothed ? 0.85 : 0.15;
  return static_cast<uint16_t>(std::lround(weight * smoothed + (1 - weight) * raw));
}

const std::array<const char*, 7> kQualityKeys = {"vfrr",   "vrr", "vfkm", "vnrgm",
                                                 "vIbrsm", "vlr", "alr"};

}  // namespace

CallStatistics::CallStatistics(const SessionServices& services, QosEncapLayer& qos,
                               MemberTable& members, const StreamDirectory& streams,
                               StreamSignalling& signalling, const FeedbackHandlers& feedback)
    : context_(services.context),
      route_(services.route),
      on_monitor_tick_(services.on_monitor_tick),
      qos_(qos),
      members_(members),
      streams_(streams),
      signalling_(signalling),
      feedback_(feedback),
      monitor_timer_(services.context.loop),
      qos_timer_(services.context.loop) {}

void CallStatistics::start() {
  monitor_timer_.start(context_.period_ms(context_.timing.net_monitor, "start_net_monitor_timer"),
                       [this] { on_monitor_tick(); });
  qos_timer_.start(context_.period_ms(context_.timing.qos_check, "check_qos_periodically_timer"),
                   [this] {
                     const auto count = static_cast<int32_t>(members_.size());
                     qos_.check_qos(count, count, feedback_.figures().rtt_ms);
                   });
}

void CallStatistics::stop() {
  monitor_timer_.stop();
  qos_timer_.stop();
}

void CallStatistics::on_monitor_tick() {
  ++ticks_;
  uint32_t expected = 0;
  uint32_t received = 0;
  std::array<uint32_t, 3> lost{};
  {
    const std::lock_guard lock(mutex_);
    for (const auto& member : members_.all()) {
      check_member(*member, members_state_[member->uid], expected, received, lost);
    }
  }
  audio_lost_ = static_cast<uint16_t>(std::min<uint32_t>(lost[0], UINT16_MAX));
  video_lost_ = static_cast<uint16_t>(std::min<uint32_t>(lost[1] + lost[2], UINT16_MAX));
  if (ticks_ % 2 == 0) report_downstream_loss(expected, received);

  const SmoothedRtt& peer = qos_.round_trips().peer;
  const int32_t rtt_x8 = peer.x8() >= 1 ? peer.x8() : peer.last_x8();
  call_if_set(on_monitor_tick_, peer.x8());
  qos_.mark_udp_rtt_stale();
  {
    const std::lock_guard lock(mutex_);
    tx_.push_rtt_ms = rtt_x8 / 8;
  }
  if (ticks_ % 2 == 0) update_reports();
}

// Over the members' arrivals of the period, before any repair: what the legs towards us lose.
void CallStatistics::report_downstream_loss(uint32_t expected, uint32_t received) {
  const uint32_t lost = received < expected ? expected - received : 0;
  const auto raw_q8 = static_cast<uint16_t>(expected == 0 ? 0 : uint64_t{lost} * 256 / expected);
  smoothed_loss_q8_ = smooth(smoothed_loss_q8_, raw_q8);
  downstream_loss_percent_ = raw_q8 * 100 / 256;
  if (downstream_loss_percent_ != 0)
    ELOG(kInfo, "down_stream_lossrate %d", downstream_loss_percent_.load());
  const int32_t rtt_ms = qos_.round_trips().media.average_ms();
  route_.send_downstream_loss_rate(smoothed_loss_q8_, static_cast<uint16_t>(std::max(rtt_ms, 0)));
}

void CallStatistics::check_member(const Member& member, MemberState& state, uint32_t& expected,
                                  uint32_t& received, std::array<uint32_t, 3>& lost) {
  const std::array<const ArrivalCounts*, 3> kinds = {
      &member.counts.audio_arrivals, &member.counts.video_arrivals, &member.counts.key_arrivals};
  std::array<int32_t, 3> loss{};
  for (size_t kind = 0; kind < kinds.size(); ++kind) {
    const ArrivalCounts& counts = *kinds[kind];
    const uint32_t now_received = counts.received;
    const uint32_t now_expected = now_received == 0 ? 0 : counts.highest - counts.first + 1;
    Snapshot& last = state.arrivals[kind];
    const uint32_t delta_expected = now_expected - last.expected;
    const uint32_t delta_received = now_received - last.received;
    last = {now_expected, now_received};
    loss[kind] = loss_percent(delta_expected, delta_received);
    if (delta_received < delta_expected) lost[kind] += delta_expected - delta_received;
    expected += delta_expected;
    received += delta_received;
  }
  const int32_t audio = std::max(loss[0], 0);
  const int32_t video = std::max({loss[1], loss[2], 0});
  const int16_t level = std::max(level_of(audio), level_of(video));
  if (level == state.level) return;
  state.level = level;
  NetstatInfo info;
  info.push_rtt_ms = tx_.push_rtt_ms;
  info.audio_loss_percent = audio;
  info.video_loss_percent = video;
  call_if_set(context_.callbacks.on_netstat_change, member.uid, level, info);
}

void CallStatistics::update_reports() {
  const UpstreamLossRates upstream = qos_.calc_upstream_loss_rate();
  qos_.check_upstream_net_state(upstream, context_.config.client_id);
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
  tx_.av_gap_network_ms = sent.av_timestamp_gap_ms;
  tx_.is_turn_off_bigstream = sent.is_turn_off_bigstream;
  fill_send_rates(sent, now_ms());

  for (const auto& member : members_.all()) {
    MemberState& state = members_state_[member->uid];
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
  }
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
    figures.downstream_limit_kbps = stream.downstream_limit_kbps;
  }
  last_sent_ = sent;
  last_pass_ms_ = now_ms;
}

RxReportInfo CallStatistics::rx_report(uint64_t uid) {
  RxReportInfo report;
  const auto member = members_.find(uid);
  if (!member) return report;
  const std::lock_guard lock(mutex_);
  const auto state = members_state_.find(uid);
  if (state != members_state_.end()) {
    report = state->second.report;
    if (!context_.config.meeting) {
      quality_["vlr"].add(report.video_loss_percent);
      quality_["alr"].add(report.audio_loss_percent);
    }
    // The figures handed out are those of the whole downstream.
    report.audio_loss_percent = report.video_loss_percent = downstream_loss_percent_;
  } else {
    report.audio_loss_percent = report.video_loss_percent = -1;
  }
  report.audio_bytes = member->counts.audio_bytes;
  report.video_bytes = member->counts.video_bytes;
  report.audio_packets = member->counts.audio_arrivals.received;
  report.video_packets = member->counts.video_arrivals.received;
  report.key_frame_packets = member->counts.key_arrivals.received;
  report.audio_packets_handled = member->counts.audio_packets;
  return report;
}

QualityReport CallStatistics::quality_report() const {
  QualityReport report;
  if (context_.config.meeting) return report;
  const std::lock_guard lock(mutex_);
  for (const char* key : kQualityKeys) {
    const auto mean = quality_.find(key);
    const bool known = mean != quality_.end() && mean->second.count > 0;
    report[key] = known ? static_cast<int32_t>(mean->second.sum / mean->second.count) : -1;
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
