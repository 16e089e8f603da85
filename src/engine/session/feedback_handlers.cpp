/*
 * Carries delay and loss feedback in both directions. Going out, reply_with_delay_feedback answers
 * a numbered packet in the format its sender can read. Coming in, both kinds of delay feedback
 * pass through the QoS layer to take(), which stores the controller's figures and spreads the
 * round trip to the members' transmissions and the jitter buffers. Downstream loss reports go to
 * the QoS layer and, in a meeting whose relay doesn't repair, also set each member's extra wait
 * for audio requests.
 */
#include "engine/session/feedback_handlers.h"

#include <algorithm>
#include <utility>

#include "base/engine_log.h"

namespace plax {
namespace {

// Loss arrives in 256ths: 64 stands for 25 percent.
constexpr float kLossQ8ToPercent = 100.0F / 256;

}  // namespace

void reply_with_delay_feedback(QosEncapLayer& qos, Route& route, const SessionConfig& config,
                               const SUPER_HEADER& header, uint32_t tsn, MediaType type) {
  const CallConditions call = qos.conditions();
  // The transport-wide form is tried first, and a meeting uses it whatever the packet's version.
  // Outside a meeting, a version too old for either form, or a reduced peer below the
  // transport-wide version, gets no answer.
  if (call.meeting_mode || header.version >= CallConditions::kFirstTransportWideVersion) {
    if (auto feedback =
            qos.on_recv_transport_seq_packet(header, config.client_id, config.channel_id)) {
      route.send_packet(route.media_destination(), feedback->header, feedback->body);
    }
  } else if (header.version >= CallConditions::kFirstVersionWithFeedback &&
             !call.peer_is_reduced()) {
    if (auto feedback =
            qos.on_recv_media_packet(header, tsn, type, config.client_id, config.channel_id)) {
      route.send_packet(route.media_destination(), feedback->header, feedback->body);
    }
  }
}

void BweExtremes::fold(const RateReport::Gcc& report) {
  // The reset waits for the first report of the new period and puts back the starting values.
  // Those of the net delay, -9999 and 9999, give way to that report at once. The threshold's
  // maximum starts at 6, so it never shows less than that.
  if (std::exchange(period_over_, false)) *this = {};
  net_delay_max_ms = std::max(net_delay_max_ms, report.net_delay_ms);
  net_delay_min_ms = std::min(net_delay_min_ms, report.net_delay_ms);
  threshold_max_ms = std::max(threshold_max_ms, report.threshold_ms);
  threshold_min_ms = std::min(threshold_min_ms, report.threshold_ms);
}

FeedbackHandlers::FeedbackHandlers(const SessionServices& services, QosEncapLayer& qos,
                                   MemberTable& members,
                                   PlaxVideoJitterBufferManager& jitter_buffers)
    : qos_(qos), members_(members), jitter_buffers_(jitter_buffers) {
  const Senders senders = Senders::kRelay | Senders::kPeer;
  services.commands.add(Command::kRcvDeltaFeedback, senders, [this](const RecvPacket& packet) {
    const auto feedback = packet.parse<UdpRcvDeltaFB>();
    if (!feedback) return;
    const auto members = static_cast<int32_t>(members_.size());
    // The least net delay is read before take() folds in this feedback's own report, so the QoS
    // layer gets the value from earlier reports.
    take(qos_.new_qos(*feedback, members, extremes_.net_delay_min_ms));
  });
  services.commands.add(Command::kTransportWideFeedback, senders, [this](const RecvPacket& packet) {
    const auto feedback = packet.parse<TransportWideDeltaFB>();
    if (!feedback) return;
    const auto members = static_cast<int32_t>(members_.size());
    take(qos_.new_qos_v2(*feedback, members, extremes_.net_delay_min_ms));
  });
  services.commands.add(Command::kDownstreamLoss, senders, this,
                        &FeedbackHandlers::handle_downstream_loss);
}

void FeedbackHandlers::take(const std::optional<RateReport>& report) {
  if (!report) return;
  figures_.target_kbps = report->target_kbps;
  if (report->gcc) extremes_.fold(*report->gcc);
  // A report without this part leaves the round trip and bandwidth figures, and the members'
  // waits, as they were.
  if (!report->bbr) return;
  figures_.rtt_ms = report->bbr->rtt_ms;
  figures_.min_rtt_ms = report->bbr->min_rtt_ms;
  figures_.bandwidth_kbps = report->bbr->bandwidth_kbps;
  figures_.send_buffer_ms = report->bbr->send_buffer_ms;
  set_members_rtt(report->bbr->rtt_ms);
  jitter_buffers_.set_arq_delay(std::max(report->bbr->rtt_ms, 0));
}

// Also a round trip that is not known yet: each transmission keeps its own least wait.
void FeedbackHandlers::set_members_rtt(int32_t rtt_ms) {
  // A negative round trip must become 0 before the cast: -1 would turn into 4294967295.
  const auto rtt = static_cast<uint32_t>(std::max(rtt_ms, 0));
  for (const auto& member : members_.all()) {
    member->audio->set_rtt(rtt);
    for (const auto& stream : member->video_streams()) {
      stream.regular->set_rtt(rtt);
      stream.key->set_rtt(rtt);
    }
  }
}

void FeedbackHandlers::handle_downstream_loss(const RecvPacket& packet) {
  const auto report = packet.parse<ClientDownStreamLossRate>();
  if (!report) return;
  const float loss_percent = static_cast<float>(report->link.loss_q8) * kLossQ8ToPercent;
  const bool after_arq = report->props.get("arq_mode") == "1";
  // A relay that does not repair passes each request on, so one from behind it takes that member's
  // round trip to the relay on top of ours.
  uint16_t request_extra_ms = 0;
  for (const auto& [uid, link] : report->members) {
    // The QoS layer takes one value for the whole call, so the slowest member sets it: 40 and 120
    // ms give 120. Without members it is 0.
    request_extra_ms = std::max(request_extra_ms, link.rtt_ms);
  }
  qos_.set_meeting_downstream_loss(loss_percent, after_arq, request_extra_ms);
  // In these cases the members' audio extras keep their last values.
  if (after_arq || !qos_.conditions().meeting_mode) return;
  for (const auto& [uid, link] : report->members) {
    // The report may name members that aren't in the table; they are passed over.
    if (const auto member = members_.find(uid)) member->audio->set_nack_rtt_extra(link.rtt_ms);
  }
}

}  // namespace plax
