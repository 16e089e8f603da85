/*
 * Numbers, counts and time-stamps datagrams as they leave. count_queued adds up what enters the
 * pacer; on_packet_pre_sent handles a datagram about to go out, taking its kind and number from
 * the header, noting bytes and departure time, and reporting it to the estimator if there is one.
 * When the controller's window is in force, its answer opens or closes the pacer's budgets;
 * otherwise a published stream's packet goes to Gcc's overshoot check. take_statistics reads the
 * results out.
 */
#include "engine/qos/outgoing_packets.h"

#include "base/clock.h"
#include "base/engine_log.h"
#include "engine/congestion/call_datagram.h"

namespace plax {
namespace {

// Key video is tested first, so a command that passed both video tests would still count as key
// video. A command without a kind is neither counted nor numbered by the caller.
std::optional<FeedbackStream> feedback_stream_of(Command command) {
  if (is_key_video(command)) return FeedbackStream::kKeyVideo;
  if (is_video(command)) return FeedbackStream::kVideo;
  if (command == Command::kAudio) return FeedbackStream::kAudio;
  if (command == Command::kRtx) return FeedbackStream::kRtx;
  return std::nullopt;
}

}  // namespace

void OutgoingPackets::count_queued(MediaType type, size_t bytes) {
  TrafficCounters& traffic = state_.traffic;
  traffic.pacer_in += bytes;
  if (type == MediaType::kVideo || type == MediaType::kKeyVideo) traffic.video_in += bytes;
  if (type == MediaType::kAudioRtx || type == MediaType::kVideoRtx) traffic.rtx_in += bytes;
}

void OutgoingPackets::on_packet_pre_sent(std::span<uint8_t> datagram, uint32_t ssrc) {
  const auto [command, tsn] = peek_call_datagram(datagram);
  const std::optional<FeedbackStream> kind = feedback_stream_of(command);
  if (!kind) {
    ELOG(kInfo, "on_packet_pre_sent error!!!");
    return;
  }
  // Uses the packet's own tsn, by which the transmissions are searched, and so does not depend on
  // the transport-wide number chosen below.
  note_sent(*kind, ssrc, tsn, datagram.size());

  const CallConditions& call = state_.call;
  FeedbackStream stream = *kind;
  // Keeps the low 16 bits: tsn 70000 becomes 4464.
  auto sequence = static_cast<uint16_t>(tsn);
  if (call.use_transport_wide_feedback()) {
    stream = FeedbackStream::kTransportWide;
    // One counter serves all kinds and streams, and wraps from 65535 to 0.
    sequence = transport_seq_++;
    // Over the top of the channel id, where peers and relays look for it.
    datagram[SUPER_HEADER::kTransportSeqOffset] = static_cast<uint8_t>(sequence);
    // Low byte first: 0x1234 is written as 34, then 12. The datagram is changed in place and keeps
    // its size.
    datagram[SUPER_HEADER::kTransportSeqOffset + 1] = static_cast<uint8_t>(sequence >> 8);
  }
  if (state_.estimator) {
    const SentPacketInfo sent = state_.estimator->on_packet_sent(stream, sequence, datagram.size());
    if (controls_window()) {
      state_.controller->on_sent_packet(sent);
      // Asked after this packet has been reported, so the answer includes it. The return leaves
      // out the overshoot check, which is for calls without the window.
      state_.pacer.set_budget_build_up(state_.controller->can_send());
      return;
    }
  }
  PublishedStream* video = state_.streams.find(ssrc);
  // Retransmissions are left out of the overshoot check, though note_sent has counted their bytes.
  if (video && command != Command::kRtx) gcc_.check_send_overshoot(*video, datagram.size());
}

// Sending is what closes the budgets, and a closed window may leave nothing to send and so nothing
// to reopen them. This can only open them; closing stays with on_packet_pre_sent.
void OutgoingPackets::recheck_closed_window() {
  if (controls_window() && state_.controller->can_send_at(now_ms())) {
    state_.pacer.set_budget_build_up(true);
  }
}

bool OutgoingPackets::controls_window() const {
  const CallConditions& call = state_.call;
  return state_.estimator && call.bbr_mode && call.pacing() && call.is_recv_feedback;
}

// A packet's age, by which it is resent or not, and the round trip within which a request for it
// is left to this copy, count from now and not from when it was queued.
void OutgoingPackets::note_sent(FeedbackStream kind, uint32_t ssrc, uint32_t tsn, size_t bytes) {
  const int64_t now = now_ms();
  if (kind == FeedbackStream::kRtx) {
    state_.traffic.sent_rtx += bytes;
  } else if (kind == FeedbackStream::kAudio) {
    state_.traffic.sent_audio += bytes;
    if (auto* audio = state_.transmissions.audio()) {
      audio->set_departure_time(tsn, now);
    }
  } else {
    state_.traffic.sent_video += bytes;
    if (PublishedStream* stream = state_.streams.find(ssrc)) {
      stream->sent_bytes += bytes;
      stream->last_sent_ms = now;
    }
    // Key video has a transmission of its own under the same ssrc, so the flag must match the
    // packet's kind.
    if (const auto video = state_.transmissions.video(ssrc, kind == FeedbackStream::kKeyVideo)) {
      video->set_departure_time(tsn, now);
    }
  }
}

// Byte totals are read without a reset, while the delay means, the timestamp gap and the dropped
// frame counts start afresh. A second call soon after therefore reports the same bytes but zeros
// for the exchanged values.
QosStatistics OutgoingPackets::take_statistics() {
  QosStatistics statistics{
      .sent_audio_bytes = state_.traffic.sent_audio,
      .sent_rtx_bytes = state_.traffic.sent_rtx,
      .video_queue_delay_ms = saturate<int32_t>(video_delay_ms_.take().value_or(0)),
      .audio_queue_delay_ms = saturate<int32_t>(audio_delay_ms_.take().value_or(0)),
      .av_timestamp_gap_ms = std::exchange(av_gap_ms_, 0)};
  for (auto& [ssrc, stream] : state_.streams.all()) {
    statistics.streams[ssrc] = {.sent_bytes = stream.sent_bytes,
                                .dropped_frames = std::exchange(stream.overshoot_count, 0),
                                .long_jump = state_.streams.in_long_jump(ssrc),
                                .encode_usage_percent = stream.encode_usage_percent,
                                .resolution_adapted = stream.model.held_down_by_overuse(),
                                .downstream_limit_kbps = stream.downstream_limit_kbps};
  }
  return statistics;
}

}  // namespace plax
