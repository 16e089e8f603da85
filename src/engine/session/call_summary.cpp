/*
 * Turns the figures gathered over a call into its closing log lines and into the notice sent at
 * logout. RelayLossSums::add runs once for each relay report and builds up the sums that
 * log_call_summary prints. The log and the notice both read the same CallSummary and change
 * nothing in it. Figures that cannot be true are replaced in the notice, while the log prints the
 * summary's counts as they stand.
 */
#include "engine/session/call_summary.h"

#include <string>

#include "base/engine_log.h"
#include "base/string_util.h"

namespace plax {
namespace {

std::string describe_members(const CallSummary::Medium& medium) {
  std::string text;
  for (const auto& [uid, counts] : medium.from_members) {
    text +=
        ubrik::StringPrintf("%" PRIu64 ":(lost=%u,recv=%u) ", uid, counts.lost, counts.received);
  }
  return text.empty() ? "lost=0, recv=0" : text;
}

// "packets sent/percent lost". The service reads 55 as the mark of an impossible figure.
std::string describe_loss(const CallSummary::Medium& medium, bool meeting) {
  // A meeting's count is cut to two thirds, rounded down: 30 reported lost become 20, which is 2
  // percent of 1000 sent. Widening to 64 bits first keeps the doubling from wrapping.
  const uint64_t lost = meeting ? uint64_t{medium.reported_lost} * 2 / 3 : medium.reported_lost;
  // With nothing sent the share is 0, whatever was reported lost, which also avoids dividing by
  // zero.
  const uint64_t percent = medium.packets_sent == 0 ? 0 : lost * 100 / medium.packets_sent;
  return std::to_string(medium.packets_sent) + "/" + std::to_string(percent > 100 ? 55 : percent);
}

}  // namespace

void RelayLossSums::add(const TurnRefreshMultiRes& report) {
  // The weighted sums start at kNone, which is -1. The first report must count from 0 instead, or
  // the sums would end one short. A first report without any loss still moves them to 0, and so
  // makes any() true.
  const auto base = [](int32_t sum) { return sum == kNone ? 0 : sum; };
  audio += report.audio_loss;
  video += uint32_t{report.i_frame_loss} + report.p_frame_loss;
  weighted_audio = base(weighted_audio) + report.audio_loss;
  // The division rounds down within each report, not over the call: 20 lost key-frame packets
  // count as 22, but 5 count as 5.
  weighted_video = base(weighted_video) + report.i_frame_loss * 11 / 10 + report.p_frame_loss;
  time_gap += report.time_gap;
}

void log_call_summary(const CallSummary& s) {
  ELOG(kInfo, "[VOIP]this session last %" PRIu64 " ms", s.duration_ms);
  ELOG(kInfo, "[VOIP]My out: %" PRIu64 " Bytes , in: %" PRIu64 " Bytes", s.bytes_out, s.bytes_in);
  ELOG(kInfo,
       "[VOIP]audio send: %" PRIu64 ", audio recv: %" PRIu64 ", video send: %" PRIu64
       ", video recv: %" PRIu64,
       s.audio.packets_sent, s.audio.packets_received, s.video.packets_sent,
       s.video.packets_received);
  ELOG(kInfo, "[VOIP]Audio info: %s", describe_members(s.audio).c_str());
  ELOG(kInfo, "[VOIP]Video info: %s", describe_members(s.video).c_str());
  ELOG(kInfo, "[VOIP]up lossrate audio %d, video %d", s.audio.mean_up_loss_percent,
       s.video.mean_up_loss_percent);
  if (s.relay_loss.any()) {
    const RelayLossSums& relay = s.relay_loss;
    ELOG(kInfo, "[VOIP]relay loss: audio %u (weighted %d), video %u (weighted %d), time gap %u",
         relay.audio, relay.weighted_audio, relay.video, relay.weighted_video, relay.time_gap);
  }
  ELOG(kInfo, "[VOIP]turn flow = %" PRIu64 ", rtmp flow = 0", s.turn_flow);
  // Without retransmission the line is left out, so that it can't be read as a call in which
  // nothing was lost.
  if (s.arq) {
    const auto pair = [](const CallSummary::ArqTraffic& traffic) {
      return ubrik::StringPrintf("[%" PRIu64 ", %" PRIu64 "]", traffic.packets, traffic.items);
    };
    ELOG(kInfo, "[VOIP]arq info: nack sent %s, nack recv %s; rtx sent %s, rtx recv %s",
         pair(s.arq->nack_sent).c_str(), pair(s.arq->nack_received).c_str(),
         pair(s.arq->rtx_sent).c_str(), pair(s.arq->rtx_received).c_str());
  }
}

TurnLogoutNew_2 make_logout_notice(const CallSummary& summary, const LogoutReq& playout,
                                   const SessionConfig& config, bool bypass_live) {
  // A value over its limit becomes 0, not the limit: a freeze share of 101 against 100 is sent as
  // 0, while 100 passes.
  const auto at_most = [](uint32_t value, uint64_t limit) { return value > limit ? 0 : value; };
  TurnLogoutNew_2 notice;
  notice.bytes_in = summary.bytes_in;
  notice.bytes_out = summary.bytes_out;
  for (const auto& [uid, counts] : summary.audio.from_members) notice.audio_lost += counts.lost;
  notice.playout = {at_most(playout.freeze, 100),
                    at_most(playout.gap, summary.audio.packets_received),
                    at_most(playout.timeout, summary.audio.packets_received)};
  notice.net_type = config.net_type;
  notice.isp = config.isp;
  notice.srtt_ms = summary.mean_rtt_ms;
  notice.os_type = config.os_type;
  // Both media share one property. With 1000 audio packets sent at 2 percent loss and no video it
  // reads "a:1000/2;v:0/0".
  notice.props.set("li", "a:" + describe_loss(summary.audio, config.meeting) +
                             ";v:" + describe_loss(summary.video, config.meeting));
  // Bytes to the relay, bytes to the live server, and the latter's share: a client sends it none.
  if (bypass_live) notice.props.set("ki", std::to_string(summary.turn_flow) + "/0/0");
  return notice;
}

}  // namespace plax
