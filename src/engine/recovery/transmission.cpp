/*
 * Ties together the parts that protect one media stream. What is sent goes through the main packer
 * or that of a sub-stream and leaves by a callback; what is received goes to the unpacker, which
 * is given the NACK generator. Requests for retransmission are answered by the responders of the
 * same packers, so a number is looked up where it was given out. In compact mode there is no
 * generator, and the calls meant for it do nothing or return an empty result. mutex_ guards only
 * the sub-stream map and enabled_.
 */
#include "engine/recovery/transmission.h"

#include <algorithm>
#include <utility>

#include "base/clock.h"
#include "base/engine_log.h"
#include "engine/recovery/nack_generate.h"
#include "engine/recovery/net_fec_packer.h"
#include "engine/recovery/net_fec_unpacker.h"

namespace plax {
namespace {

constexpr FecGroupSize kAudioPresets[] = {{4, 5}, {4, 6}, {4, 6}, {5, 8}, {3, 5}};
// The value of kPreset is the index. Repair packets per source packet rise with it: {5, 6} has 1
// for 5, or 0.2, {5, 7} has 0.4, and {3, 5} has 0.67.
constexpr FecGroupSize kVideoPresets[] = {{5, 6}, {4, 5}, {3, 4}, {5, 7}, {4, 6}, {5, 8}, {3, 5}};
constexpr int kAssumedLossPercent = 20;

// A missing packer, as for an unknown sub-stream, and one without a responder both give an empty
// answer. The pointer does not own the packer, so the caller must keep it alive during the call.
RtxAnswer answer_from(const NetFecPacker* packer, std::span<const uint32_t> sequences,
                      MediaKind kind, bool bypass_age_check, const ResendGate& may_leave = {}) {
  NackRespond* responder = packer ? packer->responder(kind) : nullptr;
  return responder ? responder->respond(sequences, bypass_age_check, now_ms(), may_leave)
                   : RtxAnswer{};
}

}  // namespace

// Members are built in the order in which the class declares them, so generator_ exists before the
// unpacker gets its pointer, and is destroyed after it. The pointer is null in compact mode.
Transmission::Transmission(FecGroupSize code, MediaKind kind, TransmissionMode mode,
                           bool compact_mode)
    : generator_(compact_mode ? nullptr : std::make_unique<NackGenerate>(mode)),
      packer_(std::make_shared<NetFecPacker>(code, kind == MediaKind::kAudio, mode, compact_mode)),
      unpacker_(std::make_unique<NetFecUnpacker>(kind, mode, compact_mode, generator_.get(),
                                                 unpacked_output, reliable_output)),
      kind_(kind),
      mode_(mode) {
  ELOG(kInfo, "fec_performance_optimize open!");
}

// Defined here, where the classes behind the unique_ptr members are complete; the header only
// declares them.
Transmission::~Transmission() = default;

uint32_t Transmission::send_packet(ByteView packet, const transParam& param,
                                   const SendContext& context) {
  const auto packer = find_packer(param.sub_stream);
  if (packet.empty() || !packer) return 0;
  // Without packet_output the packer still runs, and only its output is dropped. A repair packet
  // is passed on with last_of_frame false, even when the context marks the end of a frame.
  const auto output = [this, &context](ByteView packed, bool is_repair) {
    if (!packet_output) return;
    packet_output(packed, {context.time_tag, context.ssrc, context.last_of_frame && !is_repair});
  };
  return packer->pack(packet, param.kind, output).value_or(0);
}

void Transmission::send_live_packet(ByteView head, ByteView extensions, ByteView fragment,
                                    uint32_t timestamp, const transParam& param) {
  const auto packer = find_packer(param.sub_stream);
  // Unlike in send_packet, a missing callback ends the call before packing, so the packer does not
  // see the unit at all.
  if (!packer || !live_output || (head.empty() && extensions.empty() && fragment.empty())) return;
  packer->pack_live(head, extensions, fragment, timestamp, live_output);
}

void Transmission::send_live_packet_typed(ByteView head, ByteView extensions, ByteView fragment,
                                          uint32_t timestamp, MediaKind kind) {
  send_live_packet(head, extensions, fragment, timestamp, {kind});
}

void Transmission::input_live_packet(const LivePacket& packet, MediaKind kind) {
  unpacker_->unpack_live(packet, kind);
}

void Transmission::set_fec_version(int version) {
  packer_->set_version(version);
}

int Transmission::largest_group() const {
  return largest_fec_group(packer_->version());
}

bool Transmission::set_fec_k_n(int k, int n) {
  return packer_->codes().set_current({k, n});
}

bool Transmission::set_pending_fec_k_n(int k, int n) {
  return packer_->codes().set_pending({k, n});
}

bool Transmission::set_sub_stream_fec_k_n(uint64_t key, int k, int n) {
  const auto packer = find_packer(key);
  return packer && packer->codes().set_current({k, n});
}

bool Transmission::set_sub_stream_pending_k_n(uint64_t key, int k, int n) {
  const auto packer = find_packer(key);
  return packer && packer->codes().set_pending({k, n});
}

std::optional<FecGroupSize> Transmission::get_fec_k_n() const {
  return packer_->codes().current();
}

bool Transmission::set_option(FecOption option, int value) {
  FecCodeChoice& codes = packer_->codes();
  // A value out of range falls through to the last return, where the option is not kPreset, and
  // gives false.
  if (option == FecOption::kSourceCount && value >= 2 && value <= 6) {
    codes.request_source_count(value);
    return true;
  }
  if (option == FecOption::kGroupSize && value >= 4 && value <= 9) {
    codes.request_group_size(value);
    return true;
  }
  std::span<const FecGroupSize> presets = kVideoPresets;
  if (is_audio()) presets = kAudioPresets;
  // The range is tested before the index is used: 6 picks {3, 5} for video but is refused for
  // audio, which has five presets.
  return option == FecOption::kPreset && value >= 0 && value < std::ssize(presets) &&
         codes.set_pending(presets[value]);
}

std::optional<int> Transmission::get_option(FecOption option) const {
  if (option == FecOption::kLossPercent) return kAssumedLossPercent;
  const auto code = get_fec_k_n();
  if (code && option == FecOption::kSourceCount) return code->k;
  if (code && option == FecOption::kGroupSize) return code->n;
  return std::nullopt;
}

void Transmission::add_sub_stream(uint64_t key, int k, int n, int fec_version) {
  const std::lock_guard lock(mutex_);
  // A key that is already there keeps its packer, and the new k, n and version are ignored.
  if (sub_streams_.contains(key)) return;
  auto packer = std::make_shared<NetFecPacker>(FecGroupSize{k, n}, is_audio(), mode_, false);
  packer->set_version(fec_version);
  // The new packer starts from the stream's present state: RED as disable_red left it, the switch
  // in enabled_, and the capacity of the main history if there is one. mutex_ is held throughout,
  // so enable cannot change the switch halfway.
  packer->red().enabled = red_allowed_ && is_audio();
  for (const auto& responder : packer->responders()) responder->enable(enabled_);
  if (const NackRespond* main = packer_->responder(kind_)) {
    packer->responder(kind_)->set_capacity(main->capacity());
  }
  sub_streams_.emplace(key, std::move(packer));
}

void Transmission::remove_sub_stream(uint64_t key) {
  const std::lock_guard lock(mutex_);
  // Only the map's reference goes. A call that already has the packer from find_packer finishes
  // with it.
  sub_streams_.erase(key);
}

void Transmission::set_source_counter(uint32_t next_source_number) {
  packer_->set_source_counter(next_source_number);
}

bool Transmission::is_group_closed() const {
  return packer_->is_group_closed();
}

void Transmission::enable(bool enabled) {
  // Held to the end, so that two calls at once cannot leave enabled_ at one value and the main
  // history at the other.
  const std::lock_guard lock(mutex_);
  enabled_ = enabled;
  if (generator_) generator_->enable(enabled);
  for (const auto& responder : packer_->responders()) responder->enable(enabled);
}

void Transmission::set_rtt(uint32_t rtt_ms) {
  if (generator_) generator_->set_rtt(rtt_ms);
  for (const auto& responder : packer_->responders()) responder->set_rtt(rtt_ms);
  // Needed only for the map; the pointers to the generator and the main packer are fixed for the
  // object's life.
  const std::lock_guard lock(mutex_);
  for (const auto& [key, packer] : sub_streams_) {
    for (const auto& responder : packer->responders()) responder->set_rtt(rtt_ms);
  }
}

void Transmission::set_nack_rtt_extra(uint16_t extra_ms) {
  if (generator_) generator_->set_extra_delay(extra_ms);
}

void Transmission::set_low_bandwidth(bool low) {
  for (const auto& responder : packer_->responders()) responder->set_low_bandwidth(low);
}

void Transmission::set_respond_param(MediaKind kind, uint32_t history_capacity) {
  const auto apply = [&](const NetFecPacker& packer) {
    if (NackRespond* responder = packer.responder(kind)) responder->set_capacity(history_capacity);
  };
  apply(*packer_);
  const std::lock_guard lock(mutex_);
  if (!sub_streams_.empty()) apply(*sub_streams_.begin()->second);
}

void Transmission::configure_arq_estimator(uint64_t peer_id,
                                           std::shared_ptr<ArqJitterEstimator> estimator,
                                           ArqJitterEstimator::DelayCallback on_delay) {
  if (!generator_) return;
  // The callback is registered before the pointer is moved away, which leaves it null. Without an
  // estimator the callback is dropped.
  if (estimator) estimator->set_callback(std::move(on_delay), peer_id);
  generator_->set_peer_id(peer_id);
  generator_->set_arq_estimator(std::move(estimator));
}

std::vector<uint32_t> Transmission::get_nack_list(MediaKind kind) {
  return generator_ ? generator_->get_nack_list(kind, now_ms()) : std::vector<uint32_t>{};
}

void Transmission::clear_nack_range(uint32_t first, uint32_t last, MediaKind kind) {
  if (generator_) generator_->remove_range(first, last, kind);
}

void Transmission::clear_nack_up_to(uint32_t last, MediaKind kind) {
  if (generator_) generator_->remove_until(last, kind);
}

void Transmission::clear_video_nacks() {
  if (generator_) generator_->reset();
}

// A part that does not exist counts as having nothing to do, so with neither a generator nor a
// reorder buffer the stream is always idle.
bool Transmission::is_idle() const {
  const ReliableJitterBuffer* buffer = unpacker_->reorder_buffer();
  return (!generator_ || generator_->empty()) && (!buffer || buffer->empty());
}

RtxAnswer Transmission::get_retransmissions(std::span<const uint32_t> sequences, MediaKind kind,
                                            bool bypass_age_check, const ResendGate& may_leave) {
  return answer_from(packer_.get(), sequences, kind, bypass_age_check, may_leave);
}

RtxAnswer Transmission::get_sub_stream_retransmissions(uint64_t key,
                                                       std::span<const uint32_t> sequences,
                                                       MediaKind kind, bool bypass_age_check) {
  // The temporary shared pointer lasts until the whole expression is done, so the packer stays
  // alive while it answers.
  return answer_from(find_packer(key).get(), sequences, kind, bypass_age_check);
}

void Transmission::add_sent_packet(uint16_t sequence, ByteView packet, uint32_t redundancy_count,
                                   MediaKind kind, bool redundant) {
  if (NackRespond* responder = packer_->responder(kind)) {
    responder->add_sent_packet(sequence, packet, redundancy_count, kind, redundant, now_ms());
  }
}

// Neither this nor the three calls below are given a media kind, so each responder of the main
// packer is told. Sub-streams have numbers of their own and are not reached.
void Transmission::deactivate_after(uint32_t after, uint32_t last) {
  for (const auto& responder : packer_->responders()) responder->deactivate_after(after, last);
}

void Transmission::deactivate(uint32_t first, uint32_t last) {
  for (const auto& responder : packer_->responders()) responder->deactivate(first, last);
}

void Transmission::set_departure_time(uint32_t sequence, int64_t time_ms) {
  for (const auto& responder : packer_->responders()) {
    responder->set_departure_time(sequence, time_ms);
  }
}

void Transmission::set_sent_time(uint32_t sequence, int64_t time_ms) {
  for (const auto& responder : packer_->responders()) responder->set_sent_time(sequence, time_ms);
}

SentCounts Transmission::take_sent_counts() {
  return packer_->take_sent_counts();
}

FecGroupSums Transmission::take_sent_groups() {
  return packer_->take_sent_groups();
}

ReceivedCount Transmission::take_received_count() {
  return unpacker_->stats().take_received_count();
}

FecGroupSums Transmission::take_received_groups() {
  return unpacker_->stats().take_groups();
}

FecGroupOutcomes Transmission::get_group_outcomes() const {
  return unpacker_->stats().outcomes();
}

uint32_t Transmission::take_largest_shortfall() {
  return unpacker_->stats().take_largest_shortfall();
}

std::array<uint32_t, 3> Transmission::get_disorder_counts() const {
  return unpacker_->stats().disorder_counts();
}

ArqRecvStat Transmission::get_arq_recv_stat() const {
  return generator_ ? generator_->stat() : ArqRecvStat{};
}

ArqRespondStat Transmission::get_arq_respond_stat() const {
  // Asked for video whatever the stream is, since an audio transmission ignores the kind.
  const NackRespond* responder = packer_->responder(MediaKind::kVideo);
  return responder ? responder->stat() : ArqRespondStat{};
}

ReceiveSummary Transmission::get_receive_summary() const {
  // Read once, so that both figures taken from it belong to the same snapshot.
  const ArqRecvStat stat = get_arq_recv_stat();
  const ArqRecvStat::Medium& own = is_audio() ? stat.audio : stat.video;
  const ReliableJitterBuffer* buffer = unpacker_->reorder_buffer();
  return {buffer ? buffer->largest_delivery_gap() : 0, static_cast<uint32_t>(own.given_up),
          static_cast<uint32_t>(own.max_arq_delay_ms)};
}

// Gives the main packer when no sub-stream is named, and null for an unknown key. The lock ends
// with the return, so packing and its callbacks run without it. Must not be called with mutex_
// held, because the mutex is not recursive.
std::shared_ptr<NetFecPacker> Transmission::find_packer(std::optional<uint64_t> sub_stream) const {
  if (!sub_stream) return packer_;
  const std::lock_guard lock(mutex_);
  const auto found = sub_streams_.find(*sub_stream);
  return found == sub_streams_.end() ? nullptr : found->second;
}

VideoTransmission::VideoTransmission(int k, int n, MediaKind kind, TransmissionMode mode,
                                     bool compact_mode)
    : Transmission({k, n}, kind, mode, compact_mode) {}

uint32_t VideoTransmission::send_video_packet(MediaKind kind, const SendContext& context,
                                              ByteView packet) {
  return send_packet(packet, {kind}, context);
}

void VideoTransmission::unpack_video_packet(ByteView packet, MediaKind kind, uint32_t ssrc) {
  unpacker_->unpack_video(packet, kind, ssrc);
}

AudioTransmission::AudioTransmission(int k, int n, TransmissionMode mode, bool compact_mode)
    : Transmission({k, n}, MediaKind::kAudio, mode, compact_mode) {}

void AudioTransmission::send_audio_packet(ByteView packet, uint64_t time_tag,
                                          const transParam& param) {
  // Only the time tag is filled in; the other context fields keep their defaults. The source
  // number is not passed on.
  send_packet(packet, param, {time_tag});
}

void AudioTransmission::unpack_audio_packet(ByteView packet) {
  unpacker_->unpack_audio(packet, false);
}

void AudioTransmission::input_marked_packet(ByteView packet) {
  unpacker_->unpack_audio(packet, true);
}

void AudioTransmission::set_red_count(int count) {
  // A count of 7 becomes 5, and -1 becomes 0. The upper limit is also the most that a RedHistory
  // holds, and its newest cannot give more than that.
  packer_->red().count = std::clamp(count, 0, kMaxRedCount);
}

void AudioTransmission::disable_red() {
  // Kept apart from the main packer's switch because add_sub_stream reads it for packers that do
  // not exist yet.
  red_allowed_ = false;
  packer_->red().enabled = false;
}

void AudioTransmission::clear_ready_flag() {
  packer_->red().duration_bytes = true;
}

void AudioTransmission::set_nack_callback(PlayedPositionQuery query) {
  if (generator_) generator_->set_played_position_query(std::move(query));
}

void AudioTransmission::set_remote_uid(uint64_t uid) {
  // Sets the same peer id as configure_arq_estimator, but leaves the estimator as it is.
  if (generator_) generator_->set_peer_id(uid);
}

uint32_t AudioTransmission::get_recovered_red_count() const {
  return unpacker_->recovered_red_count();
}

uint32_t AudioTransmission::get_last_fec_k_mark() const {
  return unpacker_->last_fec_k_mark();
}

}  // namespace plax
