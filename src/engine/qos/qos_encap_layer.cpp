/*
 * Joins the parts of one call's quality control. Entry points take the layer's lock and pass the
 * work to a helper, and the helpers share what they learn through `state_`. Delay feedback passes
 * accept_feedback, then the estimator, then run_rate_step, which hands it to the BBR or the GCC
 * controller and reports the resulting target. Video frames are planned under the lock but sent
 * without it, since packets can re-enter this class on their way out. Methods that may post
 * notices hold the lock through Step, so that callbacks run once it is free. The pacer and the QP
 * records have locks of their own.
 */
#include "engine/qos/qos_encap_layer.h"

#include <algorithm>

#include "base/call_logged.h"
#include "base/clock.h"
#include "base/engine_log.h"
#include "engine/congestion/call_datagram.h"

namespace plax {
namespace {

// Decides only whether a silence is logged under BBR; no rate depends on it. The log text in
// accept_feedback spells out the same 2000 ms, so change the two together.
constexpr int64_t kFeedbackGapMs = 2000;

// Types without a stream of their own give nothing. The caller then skips recording the packet,
// but may still send feedback that has fallen due.
std::optional<FeedbackStream> feedback_stream_of(MediaType type) {
  switch (type) {
    case MediaType::kAudio:
      return FeedbackStream::kAudio;
    case MediaType::kVideo:
      return FeedbackStream::kVideo;
    case MediaType::kKeyVideo:
      return FeedbackStream::kKeyVideo;
    case MediaType::kAudioRtx:
      return FeedbackStream::kRtx;
    default:
      return std::nullopt;
  }
}

// Passes "nothing to send" through: without a body there is no message, and the header is dropped.
template <typename Body>
std::optional<FeedbackMessage<Body>> with_header(std::optional<Body> body, SUPER_HEADER header) {
  if (!body) return std::nullopt;
  return FeedbackMessage<Body>{std::move(header), std::move(*body)};
}

}  // namespace

// Holds the lock for a step that may post notices, and delivers them after releasing it.
class QosEncapLayer::Step {
 public:
  // The lock is taken in the initializer list, so a method that declares a Step first is covered
  // from there to its end.
  explicit Step(QosEncapLayer& layer) : lock_(layer.mutex_), notices_(layer.state_.notices) {}
  ~Step() {
    // The batch is taken while the lock is still held, so it cannot be picked up by another
    // thread's Step. The notices then run unlocked, because a callback may call the layer and the
    // mutex is not recursive. As this is a destructor, the method's return value is already built,
    // but its caller gets it only after the callbacks have run.
    const QosNotices::Batch batch = notices_.take();
    lock_.unlock();
    for (const auto& notice : batch) call_logged("QosEncapLayer", notice);
  }

 private:
  std::unique_lock<std::mutex> lock_;
  QosNotices& notices_;
};

// Members are built in the order of their declaration, so `state_` receives a reference to a pacer
// that does not exist yet and may only keep it. `callbacks` has been moved away by the time the
// hooks are made, which is why they are read back from `state_.notices`. The pacer comes last
// because its hooks use the other members, and its thread may call them as soon as it runs.
QosEncapLayer::QosEncapLayer(const SessionConfig& config, QosCallbacks callbacks, bool pacer_thread)
    : state_(config, std::move(callbacks), pacer_),
      allocator_(state_, config.video_loopback),
      pacer_({.no_pacing_factor = config.use_bbr, .own_thread = pacer_thread},
             pacer_hooks(state_.notices.callbacks())) {}

// These hooks are called by the pacer, possibly on its own thread, and those that reach
// `outgoing_` take `mutex_`. The pacer therefore must not run them from within a call that the
// layer makes while holding that lock. The three hooks copied from `callbacks` go in without any
// locking and may be empty.
PacedSender::Hooks QosEncapLayer::pacer_hooks(const QosCallbacks& callbacks) {
  // Turns a one-argument method of OutgoingPackets into a hook that holds the layer's lock for the
  // length of the call.
  const auto locked = [this](auto member) {
    return [this, member](auto value) {
      std::lock_guard lock(mutex_);
      (outgoing_.*member)(value);
    };
  };
  // Goes through the same method as a datagram sent directly, so both get the same header work and
  // the same padding notice.
  return {.pre_send_hook =
              [this](PacedPacket& packet) { on_packet_pre_sent(packet.bytes, packet.ssrc); },
          .get_padding_packet = callbacks.get_padding_packet,
          .video_queue_delay_hook = locked(&OutgoingPackets::on_video_queue_delay),
          .audio_queue_delay_hook = locked(&OutgoingPackets::on_audio_queue_delay),
          .av_timestamp_gap_hook = locked(&OutgoingPackets::on_av_timestamp_gap),
          .window_closed_hook =
              [this] {
                std::lock_guard lock(mutex_);
                outgoing_.recheck_closed_window();
              },
          .video_enqueued_hook = callbacks.video_enqueued_hook,
          .video_sent_hook = callbacks.video_sent_hook};
}

QosParams QosEncapLayer::set_encode_mode(EncodeMode mode, bool low_energy) {
  ELOG(kInfo, "[VOIP] encodeMode is %d", static_cast<int>(mode));
  set_condition(&CallConditions::encode_mode, mode);
  return default_qos_params(mode, low_energy);
}

void QosEncapLayer::init_qos_param(const QosParams& params) {
  std::lock_guard lock(mutex_);
  state_.configure(params);
}

void QosEncapLayer::set_video_rate_threshold(int32_t max_kbps) {
  std::lock_guard lock(mutex_);
  target_.set_video_rate_threshold(max_kbps);
}

CallConditions QosEncapLayer::conditions() const {
  std::lock_guard lock(mutex_);
  return state_.call;
}

// Reaches only the streams registered at this moment, and leaves `state_.call.member_count` alone;
// that follows from feedback and from check_qos.
void QosEncapLayer::on_member_joined(int32_t member_count) {
  std::lock_guard lock(mutex_);
  for (auto& [ssrc, stream] : state_.streams.all()) stream.model.set_rate_factor_step(member_count);
}

void QosEncapLayer::set_audio_transmission(std::shared_ptr<AudioTransmission> transmission) {
  std::lock_guard lock(mutex_);
  state_.transmissions.set_audio(std::move(transmission));
}

// Both are replaced under one lock, so pack_video_fec cannot find the new regular transmission
// beside the old key one.
void QosEncapLayer::set_video_transmissions(uint32_t ssrc,
                                            std::shared_ptr<VideoTransmission> regular,
                                            std::shared_ptr<VideoTransmission> key) {
  std::lock_guard lock(mutex_);
  state_.transmissions.set_video(ssrc, false, std::move(regular));
  state_.transmissions.set_video(ssrc, true, std::move(key));
}

void QosEncapLayer::set_subscribed_ssrcs(std::span<const uint32_t> ssrcs) {
  std::lock_guard lock(mutex_);
  state_.streams.set_subscribed(ssrcs);
}

// Works on a temporary stream with SSRC 0 that is never registered, so asking changes nothing. The
// minimum comes from the rate model at the profile's frame rate, and the initial rate is what a
// stream published with this profile would start from.
QosEncapLayer::LayerBitrates QosEncapLayer::bitrates_for(const qal::VoVideoProfile& profile) const {
  std::lock_guard lock(mutex_);
  const PublishedStream stream(0, profile, state_.streams.param(),
                               state_.call.strategy.video_model);
  return {stream.model.GetAdaptMinBitrate(profile.fps), stream.publish_kbps};
}

uint32_t QosEncapLayer::get_set_bitrate_by_resolution(const qal::VoVideoProfile& profile,
                                                      VideoSimulcastRes layer) {
  // Must come before the lock below, because bitrates_for takes the same mutex and would deadlock
  // under it.
  const uint32_t kbps = bitrates_for(profile).initial_kbps;
  std::lock_guard lock(mutex_);
  // A frame rate of 0 leaves the layer's present maximum in force.
  if (profile.fps > 0) allocator_.set_max_fps(layer, profile.fps);
  const PublishedStream* stream = state_.streams.find(layer);
  // A missing stream or a different published size is only logged. The answer follows the given
  // profile in either case.
  if (!stream) {
    ELOG_DETAIL(kDebug, "cannot get ssrc by video simulcast res:%d", static_cast<int>(layer));
  } else if (stream->profile.width != profile.width || stream->profile.height != profile.height) {
    ELOG(kInfo, "get set bitrate with width:%u, height:%u diff with publish width:%u, height:%u",
         profile.width, profile.height, stream->profile.width, stream->profile.height);
  }
  ELOG(kInfo,
       "[simulcast] get set bitrate without ssrc, width:%d, hight:%d, fps:%d, res:%d, "
       "codec_kbps:%u",
       profile.width, profile.height, profile.fps, static_cast<int>(layer), kbps);
  return kbps;
}

void QosEncapLayer::set_simulcast_ssrc(uint32_t ssrc, const qal::VoVideoProfile& profile) {
  std::lock_guard lock(mutex_);
  state_.streams.set_simulcast_ssrc(ssrc, profile, state_.call);
  state_.notices.forget_frame_jump(ssrc);
}

// The records cleared here include all three sources that streams_on_record reads. A new kind of
// record per stream has to be added to both methods, or a replaced stream will linger in one of
// them. The QP records are cleared before the lock is taken, so the two locks are not nested.
void QosEncapLayer::remove_simulcast_ssrc(uint32_t ssrc) {
  qp_.forget_stream(ssrc);
  std::lock_guard lock(mutex_);
  state_.streams.remove(ssrc);
  state_.notices.forget_frame_jump(ssrc);
  net_state_.forget_stream(ssrc);
}

// The union of three sets of records, so a stream known to just one of them is still listed. The
// QP part is read before the lock is taken, so the result is not a snapshot of a single instant.
std::set<uint32_t> QosEncapLayer::streams_on_record() {
  std::set<uint32_t> ssrcs = qp_.streams_on_record();
  std::lock_guard lock(mutex_);
  for (const auto& [ssrc, stream] : state_.streams.all()) ssrcs.insert(ssrc);
  ssrcs.merge(net_state_.streams_on_record());
  return ssrcs;
}

void QosEncapLayer::update_simulcast_total_bitrate() {
  std::lock_guard lock(mutex_);
  target_.update_simulcast_total_bitrate();
}

uint32_t QosEncapLayer::get_ssrc_by_simulcast_res(VideoSimulcastRes layer) const {
  std::lock_guard lock(mutex_);
  return state_.streams.get_ssrc_by_simulcast_res(layer);
}

// The figures end in the debug log and steer no rate. An SSRC that is not registered shows an
// asked rate of 0.
void QosEncapLayer::set_video_encode_info(uint32_t real_kbps, uint32_t encode_fps,
                                          uint32_t jump_fps, uint32_t ssrc) {
  const uint32_t qp = qp_.take_mean_for_encoder_report(ssrc);
  std::lock_guard lock(mutex_);
  PublishedStream* stream = state_.streams.find(ssrc);
  const uint32_t asked_kbps = stream ? stream->codec.take_mean_applied_kbps(now_ms()) : 0;
  ELOG_DETAIL(kDebug,
              "[VOIP]set_video_encode_info: real_bitrate: %u, set_bitrate: %u, qp: %u, "
              "encode_frame_rate: %u, jump_frame_rate: %u",
              real_kbps, asked_kbps, qp, encode_fps, jump_fps);
}

void QosEncapLayer::set_encode_overuse_state(OveruseDetectorProcess state, int32_t usage_percent,
                                             uint32_t ssrc) {
  std::lock_guard lock(mutex_);
  if (PublishedStream* stream = state_.streams.find(ssrc)) {
    stream->model.set_adaptation(state);
    stream->encode_usage_percent = usage_percent;
  }
}

void QosEncapLayer::set_downstream_limit(uint32_t ssrc, uint16_t kbps) {
  std::lock_guard lock(mutex_);
  if (PublishedStream* stream = state_.streams.find(ssrc)) stream->downstream_limit_kbps = kbps;
}

void QosEncapLayer::start_pace_sender() {
  // Called before locking: starting can wait for the pacer's thread, and that thread may itself be
  // waiting for `mutex_` in a hook.
  pacer_.start(SendRates::kStartPacingKbps);
  std::lock_guard lock(mutex_);
  const uint32_t min_kbps = state_.rates.video_min_kbps;
  // Padding may go up to twice the video maximum, so 1500 kbit/s allows 3000. The doubling is done
  // in 64 bits, where it cannot overflow before it is fitted back into 32.
  const auto max_kbps = saturate<uint32_t>(2 * int64_t{state_.rates.video_max_kbps});
  pacer_.set_min_pacing_and_max_padding_bitrate(min_kbps, max_kbps);
  ELOG(kInfo,
       "[VOIP]Start pace sender: init bitrate %dkbps, min pacing bitrate %dkbps, max padding "
       "bitrate %dkbps",
       SendRates::kStartPacingKbps, min_kbps, max_kbps);
}

void QosEncapLayer::update_pacing(PacingEvent event) {
  std::lock_guard lock(mutex_);
  target_.follow_pacing_rule(event);
}

void QosEncapLayer::start_pace_send_and_bandwidth_detect(bool force) {
  std::lock_guard lock(mutex_);
  target_.start_pacing(force);
}

void QosEncapLayer::stop_pace_send_and_bandwidth_detect() {
  std::lock_guard lock(mutex_);
  target_.stop_pacing();
}

bool QosEncapLayer::is_pace_send_and_bandwidth_detect_off() const {
  return !conditions().pacing();
}

void QosEncapLayer::stop_pace_send_for_incompatible_remote(const SUPER_HEADER& header) {
  std::lock_guard lock(mutex_);
  CallConditions& call = state_.call;
  // Worked out afresh for each media packet, so the verdict is withdrawn as soon as one condition
  // fails: a meeting, feedback received, or a version at or above the first one with feedback. The
  // pacing rule is applied after it, as it has to see the new value.
  call.remoteInompatible = !call.meeting_mode && !call.is_recv_feedback &&
                           header.version < CallConditions::kFirstVersionWithFeedback;
  target_.follow_pacing_rule(PacingEvent::kMediaReceived);
}

// Works in three steps: plan under the lock, send without it, then lock again to note the
// redundancy in use. Returns 0, with nothing sent, when the SSRC has no transmission or no
// registered stream, or when the frame needs more than 65535 packets. Such a frame has still been
// added to the encoded video traffic.
size_t QosEncapLayer::pack_video_fec(const OutgoingVideoFrame& frame) {
  std::unique_lock lock(mutex_);
  state_.traffic.encoded_video += frame.bytes.size();
  const ProtectionInputs inputs = state_.protection();
  const size_t packet_size =
      get_video_packet_size(frame.bytes.size(), frame.key, packet_sizes_, inputs);
  const size_t count = frame.packet_count(packet_size);
  const auto transmission = state_.transmissions.video(frame.ssrc, frame.key);
  PublishedStream* stream = state_.streams.find(frame.ssrc);
  if (!transmission || !stream || !std::in_range<uint16_t>(count)) return 0;

  const std::vector<FecCodeChange> plan =
      stream->redundancy.plan_frame(count, frame.key, inputs, transmission->largest_group());
  // The transmission's output runs inside the next call and may lead to send_packet_to_pacer or
  // on_packet_pre_sent, both of which take this lock.
  lock.unlock();
  send_video_frame(frame, packet_size, plan, *transmission);

  // The stream may have been published anew meanwhile, or replaced and let go.
  lock.lock();
  // Asks for the regular transmission even after a key frame, so the stream's redundancy ratio
  // always describes its regular video. Without one, the update is told that there is no FEC
  // setting.
  const auto regular = state_.transmissions.video(frame.ssrc, false);
  if (PublishedStream* still = state_.streams.find(frame.ssrc)) {
    still->redundancy.update_video_red_ratio(regular ? regular->get_fec_k_n() : std::nullopt);
  }
  return count;
}

void QosEncapLayer::send_packet_to_pacer(PacedPacket packet) {
  // Type and size are copied first, because the packet is moved into the pacer. A packet that the
  // pacer refuses is not counted. The insertion is made without the layer's lock, so a running
  // pacer thread may send the packet before it is counted here.
  const MediaType type = packet.media_type;
  const size_t size = packet.bytes.size();
  if (!pacer_.insert_packet(std::move(packet))) return;
  std::lock_guard lock(mutex_);
  outgoing_.count_queued(type, size);
}

void QosEncapLayer::on_packet_pre_sent(std::span<uint8_t> datagram, uint32_t ssrc) {
  Step step(*this);
  outgoing_.on_packet_pre_sent(datagram, ssrc);
  // The command is read after `outgoing_` has had its chance to rewrite the header. The notice
  // holds a view, not a copy; that works because this method's own Step delivers it before
  // returning, while the caller's datagram still exists.
  if (peek_call_datagram(datagram).command == Command::kRtx) {
    state_.notices.post(&QosCallbacks::padding_handler, ByteView(datagram));
  }
}

void QosEncapLayer::on_video_sent_directly() {
  std::lock_guard lock(mutex_);
  net_state_.on_video_sent_directly(now_ms());
}

void QosEncapLayer::check_video_arq_buffer() {
  std::lock_guard lock(mutex_);
  dropper_.check_video_arq_buffer();
}

// A layer without a stream reaches the dropper as SSRC 0.
KeyFrameAnswer QosEncapLayer::on_key_frame_asked(VideoSimulcastRes layer) {
  std::lock_guard lock(mutex_);
  return dropper_.on_key_frame_asked(state_.streams.get_ssrc_by_simulcast_res(layer));
}

// Compares against one snapshot of the pacer's queue, sorted for the binary search. The result
// keeps the order of `sequences`: with 12 and 10 queued, asking for 9, 10 and 11 gives 9 and 11. A
// number that was never queued counts as having left. Any kind but kKeyVideo is looked up as
// regular video.
std::vector<uint32_t> QosEncapLayer::left_the_pacer(uint32_t ssrc, MediaKind kind,
                                                    std::span<const uint32_t> sequences) const {
  const MediaType type = kind == MediaKind::kKeyVideo ? MediaType::kKeyVideo : MediaType::kVideo;
  std::vector<uint32_t> queued = pacer_.queued_video(ssrc, type);
  std::ranges::sort(queued);
  std::vector<uint32_t> left;
  left.reserve(sequences.size());
  for (const uint32_t sequence : sequences) {
    if (!std::ranges::binary_search(queued, sequence)) left.push_back(sequence);
  }
  return left;
}

void QosEncapLayer::drop_video_frame_if_need() {
  Step step(*this);
  dropper_.drop_video_frame_if_need();
}

uint32_t QosEncapLayer::bandwidth_estimate_bps() const {
  std::lock_guard lock(mutex_);
  return state_.rates.bandwidth_bps;
}

// The estimator may be used without a check here, and in new_qos_v2, because accept_feedback
// returns true only when there is one.
std::optional<RateReport> QosEncapLayer::new_qos(const UdpRcvDeltaFB& feedback,
                                                 int32_t member_count, int32_t min_net_delay_ms) {
  Step step(*this);
  if (!accept_feedback("new_qos", member_count)) return std::nullopt;
  return run_rate_step(state_.estimator->on_delay_feedback(feedback), min_net_delay_ms);
}

std::optional<RateReport> QosEncapLayer::new_qos_v2(const TransportWideDeltaFB& feedback,
                                                    int32_t member_count,
                                                    int32_t min_net_delay_ms) {
  Step step(*this);
  if (!accept_feedback("new_qos_v2", member_count)) return std::nullopt;
  return run_rate_step(state_.estimator->on_delay_feedback_v2(feedback), min_net_delay_ms);
}

// Runs under the caller's Step. Without a controller path it refuses before touching anything.
// Otherwise the member count is updated even if the answer is no for want of an estimator.
bool QosEncapLayer::accept_feedback(const char* entry_name, int32_t member_count) {
  if (!state_.call.strategy.controller_path) return false;
  state_.call.member_count = member_count;
  if (state_.call.bbr_mode) {
    // The gap is measured before note_feedback, which marks this feedback as the latest. With the
    // last one at 10000 ms, 12000 is logged and 11999 is not.
    if (now_ms() - state_.last_feedback_ms >= kFeedbackGapMs) {
      ELOG(kInfo,
           "[VOIP]core_info %s, not recv feedback more than 2000ms, last_recv_delay_feedback_time "
           "= %" PRId64 ", now time = %" PRId64,
           entry_name, state_.last_feedback_ms, now_ms());
    }
    state_.note_feedback();
  } else {
    gcc_.on_invalid_feedback();
  }
  return state_.estimator != nullptr;
}

// Needs the layer's lock, which both callers hold through Step. Feedback without packet results
// ends here: no controller runs, and the time of the last rate step stays as it was.
std::optional<RateReport> QosEncapLayer::run_rate_step(const DelayFeedbackResult& feedback,
                                                       int32_t min_net_delay_ms) {
  if (feedback.packet_results.empty()) {
    ELOG(kInfo, "core_info no feedback available");
    return std::nullopt;
  }
  // Under GCC this is where feedback is first noted, so an empty one does not count. Under BBR
  // accept_feedback has already noted it, results or not.
  state_.note_feedback();
  periodic_.on_rate_step(now_ms());
  RateReport report;
  if (state_.call.bbr_mode) {
    report.bbr = bbr_.update_bitrate_by_bbr(feedback);
  } else {
    report.gcc = gcc_.update_bitrate_by_gcc(feedback, min_net_delay_ms);
  }
  // Read after the controller has run, so that the report carries the new target. The division
  // drops the remainder: 1234567 bit/s is reported as 1234 kbit/s. Without pacing the field keeps
  // its default.
  if (state_.call.pacing()) {
    report.target_kbps = static_cast<int32_t>(state_.rates.target_bps / 1000);
  }
  return report;
}

void QosEncapLayer::set_meeting_downstream_loss(float percent, bool after_arq,
                                                uint16_t request_extra_ms) {
  std::lock_guard lock(mutex_);
  state_.loss.set_meeting_downstream(percent, after_arq, request_extra_ms);
}

void QosEncapLayer::set_session_upstream_loss(UpstreamLossRates loss) {
  std::lock_guard lock(mutex_);
  // The worse of the two stands for the whole uplink, capped at 100: video 3 and audio 7 give 7,
  // and 130 gives 100.
  periodic_.set_reported_loss(std::min(std::max(loss.video_percent, loss.audio_percent), 100u));
}

void QosEncapLayer::set_first_rtt(int32_t rtt_ms) {
  std::lock_guard lock(mutex_);
  state_.rtt.first_rtt_ms = rtt_ms;
}

void QosEncapLayer::update_udp_rtt(int32_t rtt_ms) {
  std::lock_guard lock(mutex_);
  state_.rtt.peer.update(rtt_ms);
}

void QosEncapLayer::mark_udp_rtt_stale() {
  std::lock_guard lock(mutex_);
  state_.rtt.peer.mark_stale();
}

RoundTrips QosEncapLayer::round_trips() const {
  std::lock_guard lock(mutex_);
  return state_.rtt;
}

int32_t QosEncapLayer::mean_srtt8() const {
  std::lock_guard lock(mutex_);
  return state_.audio.fec().mean_rtt_x8();
}

std::optional<FeedbackMessage<UdpRcvDeltaFB>> QosEncapLayer::on_recv_media_packet(
    const SUPER_HEADER& received, uint32_t tsn, MediaType type, uint64_t own_id,
    uint64_t channel_id) {
  std::lock_guard lock(mutex_);
  // Noted before the estimator is looked for, so late arrivals are followed even while no feedback
  // can be given.
  received_.on_media_sequence(tsn);
  PLAX_DelayBasedBwe* estimator = state_.estimator.get();
  if (!estimator) return std::nullopt;
  if (const auto stream = feedback_stream_of(type)) estimator->on_packet_received(*stream, tsn);
  // Any media packet can set off feedback that is due, including one whose type was not recorded
  // above.
  if (!estimator->time_to_send_feedback(state_.call.audience_mode)) return std::nullopt;
  return with_header(estimator->build_feedback(),
                     {Command::kRcvDeltaFeedback, own_id, received.dst_id, channel_id});
}

std::optional<FeedbackMessage<TransportWideDeltaFB>> QosEncapLayer::on_recv_transport_seq_packet(
    const SUPER_HEADER& received, uint64_t own_id, uint64_t channel_id) {
  // The counterpart of on_recv_media_packet for transport-wide sequence numbers. Both use the same
  // estimator and ask it whether feedback is due, but each builds its own kind of message.
  std::lock_guard lock(mutex_);
  received_.on_transport_sequence(received.transport_seq());
  PLAX_DelayBasedBwe* estimator = state_.estimator.get();
  if (!estimator) return std::nullopt;
  estimator->on_packet_received(FeedbackStream::kTransportWide, received.transport_seq());
  if (!estimator->time_to_send_feedback(state_.call.audience_mode)) return std::nullopt;
  return with_header(estimator->build_feedback_v2(),
                     {Command::kTransportWideFeedback, own_id, received.dst_id, channel_id});
}

uint32_t QosEncapLayer::unwrap_seq(uint16_t transport_seq) {
  std::lock_guard lock(mutex_);
  return received_.unwrap_seq(transport_seq);
}

LateArrivals QosEncapLayer::late_arrivals() const {
  std::lock_guard lock(mutex_);
  return received_.late_arrivals();
}

void QosEncapLayer::check_qos(int32_t member_count, int32_t active_member_count,
                              int32_t signalling_rtt_ms) {
  Step step(*this);
  // Set before the periodic step so that it works with the current count. The new packet sizes
  // apply from the next pack_video_fec; a frame being sent at this moment keeps the size it was
  // planned with.
  state_.call.member_count = member_count;
  packet_sizes_ = VideoPacketSizes::for_active_members(active_member_count);
  periodic_.check_qos(signalling_rtt_ms);
}

// When a change of grade is posted to `network_state`, that callback runs before the caller sees
// the returned value.
std::optional<NetGrade> QosEncapLayer::check_upstream_net_state(UpstreamLossRates loss,
                                                                uint64_t client_id) {
  Step step(*this);
  return net_state_.check_upstream_net_state(loss, client_id);
}

UpstreamLossRates QosEncapLayer::calc_upstream_loss_rate() {
  std::lock_guard lock(mutex_);
  return state_.loss.calc_upstream_loss_rate();
}

PerLayer<uint8_t> QosEncapLayer::calc_video_stream_loss() {
  // conditions() has released the layer's lock before the QP records take theirs. In an audio call
  // they are not read at all, so nothing is taken from them.
  return conditions().is_video() ? qp_.take_means_for_statistics() : PerLayer<uint8_t>{};
}

// Taking the figures also consumes them, at least the jitter samples, so a second caller in the
// same period would get only what came in since the first. The RED and FEC levels and the state of
// the high stream are current values and are merely read.
QosStatistics QosEncapLayer::take_statistics() {
  std::lock_guard lock(mutex_);
  QosStatistics statistics = outgoing_.take_statistics();
  statistics.jitter_ms = saturate<int32_t>(state_.controller->pop_average_sample());
  statistics.audio_red_level = state_.audio.red_level();
  statistics.audio_fec_level = state_.audio.fec().level();
  statistics.is_turn_off_bigstream = allocator_.high_stream_stopped();
  return statistics;
}

float QosEncapLayer::current_loss_percent() const {
  std::lock_guard lock(mutex_);
  return state_.loss.figures().cur_lr;
}

}  // namespace plax
