/*
 * Serves the buffer from both ends. `InsertPacket` stores a packet and measures its arrival;
 * `GetAudio` picks an operation, takes the packets it needs, decodes them, has the synthesizer
 * rework them and reads out one block. The sync buffer's end timestamp is the timeline they share:
 * it moves on by the gap before the packets taken and then by what was decoded. A new stream or an
 * overflowing packet buffer sets `restart_pending_`, and a later decision realigns the timeline to
 * the next packet or tone.
 */
#include "engine/audio/neteq/neteq_impl.h"

#include <algorithm>
#include <utility>

namespace plax::neteq {
namespace {

constexpr int kBlockMs = 10;
constexpr int kDelayBoundLimitMs = 10000;
constexpr size_t kMaxDecodedPerChannel = 2880;
constexpr uint32_t kBigLeapSamples = 48000;
constexpr char kDecisionCaller[] = "PLAX_NetEqImpl::GetDecision";
constexpr char kDecodeCaller[] = "PLAX_NetEqImpl::Decode";

bool is_valid_delay_bound(int delay_ms) {
  return delay_ms >= 0 && delay_ms < kDelayBoundLimitMs;
}

// Whether `next` continues `previous`: the next packet, or the next frame split off the same one.
bool follows(const PacketHeader& next, const PacketHeader& previous, uint32_t frame_samples) {
  // The 16-bit type makes the step wrap, so 0 after 65535 still counts as the next packet.
  const uint16_t step = next.sequence_number() - previous.sequence_number();
  return next.payload_type == previous.payload_type &&
         (step == 1 || (step == 0 && next.timestamp - previous.timestamp == frame_samples));
}

}  // namespace

std::unique_ptr<PLAX_NetEq> PLAX_NetEq::Create(const Config& config, AudioJitterDecoder& decoder) {
  return std::make_unique<PLAX_NetEqImpl>(config, decoder);
}

// Members are initialised in the order of their declaration, so `packet_buffer_` has to be
// declared before `delay_manager_`, which takes its capacity.
PLAX_NetEqImpl::PLAX_NetEqImpl(const Config& config, AudioJitterDecoder& decoder)
    : decoder_(decoder),
      background_noise_mode_(config.background_noise_mode),
      packet_buffer_(std::max(config.max_packets, 1)),
      delay_manager_(static_cast<int>(packet_buffer_.capacity()), log_),
      frame_(AudioJitterDecoder::kMaxFrameSamples) {
  SetMaximumDelay(config.max_delay_ms);
  SetSampleRateAndChannels(config);
  // The logic is used without a null check elsewhere, so a mode that yields none falls back to the
  // adaptive one.
  if (!CreateDecisionLogic(config.playout_mode)) CreateDecisionLogic(PlayoutMode::kAdaptive);
}

void PLAX_NetEqImpl::SetSampleRateAndChannels(const Config& config) {
  format_ = {is_supported_rate(config.sample_rate_hz) ? config.sample_rate_hz : 8000,
             static_cast<size_t>(std::max(config.channels, 1))};
  // At 16 kHz, 35 ms is cut to three blocks of 160, or 480 samples. Anything under 10 ms counts as
  // one block.
  frame_samples_ = std::max(config.frame_ms / kBlockMs, 1) * static_cast<int>(format_.block());
  JITTER_LOG(kInfo, "[myneteq]SetSampleRateAndChannels fs_hz=%d,channels=%zu", format_.rate_hz,
             format_.channels);
  if (auto* comfort_noise = database_.GetActiveCngDecoder()) comfort_noise->Init();
  vad_.Init();
  dtmf_buffer_.SetSampleRate(format_.rate_hz);
  // Built anew because it is tied to one format, so `format_` must be set by now. Its last mode
  // starts afresh too.
  synthesizer_ =
      std::make_unique<Synthesizer>(format_, background_noise_mode_, database_, statistics_);
}

bool PLAX_NetEqImpl::CreateDecisionLogic(PlayoutMode mode) {
  auto logic = PLAX_DecisionLogic::Create(mode, delay_manager_, level_filter_);
  // Returning before any member changes leaves the old logic and mode in force, as
  // `SetPlayoutMode` promises.
  if (!logic) return false;
  decision_logic_ = std::move(logic);
  playout_mode_ = mode;
  delay_manager_.SetStreamingMode(mode == PlayoutMode::kStreaming);
  return true;
}

void PLAX_NetEqImpl::Reset(const Config& config) {
  SetSampleRateAndChannels(config);
  JITTER_LOG(kInfo, "[myneteq]reset decoder_frame_length_=%d", frame_samples_);
  statistics_.restart_interval();
}

void PLAX_NetEqImpl::FlushBuffers() {
  packet_buffer_.Flush();
  sync_buffer().Flush();
  // Without a source the next packet goes through `start_stream`, which sets `restart_pending_`
  // again; until then there is no playout timestamp to report.
  ssrc_.reset();
  restart_pending_ = false;
}

bool PLAX_NetEqImpl::SetMinimumDelay(int delay_ms) {
  return is_valid_delay_bound(delay_ms) && delay_manager_.SetMinimumDelay(delay_ms);
}

bool PLAX_NetEqImpl::SetMaximumDelay(int delay_ms) {
  return is_valid_delay_bound(delay_ms) && delay_manager_.SetMaximumDelay(delay_ms);
}

void PLAX_NetEqImpl::SetMinimumPacketBuffer(int packets) {
  delay_manager_.SetMinimumPacketBuffer(packets);
}

bool PLAX_NetEqImpl::SetPlayoutMode(PlayoutMode mode) {
  return mode == playout_mode_ || CreateDecisionLogic(mode);
}

int PLAX_NetEqImpl::TargetDelay() const {
  // The target is in packets, Q8. A level of 640 is 2.5 packets; with frames of 480 samples at 16
  // kHz that is 1200 samples, or 75 ms.
  return to_ms((int64_t{delay_manager_.TargetLevel()} * frame_samples_) >> 8);
}

int PLAX_NetEqImpl::CurrentDelayMs() const {
  return to_ms(packet_buffer_.NumSamplesInBuffer(frame_samples_) + sync_buffer().FutureLength());
}

int PLAX_NetEqImpl::FilteredCurrentDelayMs() const {
  return to_ms(((int64_t{level_filter_.FilteredCurrentLevel()} * frame_samples_) >> 8) +
               sync_buffer().FutureLength());
}

NetworkStats PLAX_NetEqImpl::NetworkStatistics() {
  NetworkStats stats = statistics_.GetNetworkStatistics(frame_samples_);
  stats.current_buffer_size_ms = CurrentDelayMs();
  // Here the target is cut to whole packets first, so 2.5 packets of 30 ms are reported as 60 ms,
  // not as the 75 of `TargetDelay`.
  stats.preferred_buffer_size_ms =
      (delay_manager_.TargetLevel() >> 8) * to_ms(decision_logic_->packet_length_samples());
  stats.jitter_peaks_found = delay_manager_.PeakFound();
  stats.clockdrift_ppm = delay_manager_.AverageIat();
  return stats;
}

PLAX_NetEq::BufferStat PLAX_NetEqImpl::PacketBufferStatistics() const {
  return {packet_buffer_.NumPacketsInBuffer(), packet_buffer_.capacity()};
}

std::optional<uint32_t> PLAX_NetEqImpl::GetPlayoutTimestamp() const {
  if (!ssrc_) return std::nullopt;
  return timestamp_scaler_.ToExternal(playout_timestamp_);
}

bool PLAX_NetEqImpl::InsertPacket(const PacketHeader& header, ByteView payload) {
  const Error error = InsertPacketInternal(header, payload);
  if (error == Error::kNone) return true;
  JITTER_LOG(kError, "[Neteq]insert packet internal error\n");
  last_error_ = error;
  return false;
}

Error PLAX_NetEqImpl::InsertPacketInternal(PacketHeader header, ByteView payload) {
  if (payload.empty()) {
    JITTER_LOG(kError, "[Neteq]kInvalidPointer");
    return Error::kInvalidPointer;
  }
  if (!header.retransmitted && !header.redundant)
    statistics_.CountOriginalPacket(header.sequence_number());
  // An empty `ssrc_` differs from any value, so the first packet starts a stream too. This must
  // precede the conversion below, because it resets the scaler and takes the timestamp as it came.
  if (ssrc_ != header.ssrc) start_stream(header);
  header.timestamp = timestamp_scaler_.ToInternal(header.timestamp, header.payload_type);

  using Result = PLAX_PacketBuffer::Result;
  const size_t packets_before = packet_buffer_.NumPacketsInBuffer();
  const Result result =
      packet_buffer_.InsertPacket({header, to_bytes(payload), decoder_.PacketDuration(payload)});
  if (result == Result::kInvalidPacket) return Error::kInsertError;
  // The flush leaves a hole in the timeline, so the next packet to be played has to set a new
  // starting point.
  if (result == Result::kFlushed) restart_pending_ = true;
  // A duplicate says nothing new about the network's timing, so it stays out of the measurement.
  if (result != Result::kDuplicate)
    measure_arrival(header, packet_buffer_.NumPacketsInBuffer() > packets_before);
  return Error::kNone;
}

void PLAX_NetEqImpl::start_stream(const PacketHeader& header) {
  ssrc_ = header.ssrc;
  packet_buffer_.Flush();
  dtmf_buffer_.Flush();
  timestamp_scaler_.Reset();
  // The difference is modulo 2^32, so the end lands exactly on the packet's timestamp even if that
  // lies behind.
  sync_buffer().IncreaseEndTimestamp(header.timestamp - sync_buffer().end_timestamp(),
                                     "PLAX_NetEqImpl::InsertPacketInternal");
  needed_timestamp_ = playout_timestamp_ = header.timestamp;
  restart_pending_ = true;
  JITTER_LOG(kError,
             "[Neteq]ssrc change or first packet, first_packet_ = 0, ssrc_ = %d, "
             "main_header.ssrc = %d",
             header.ssrc, header.ssrc);
}

// Feeds the delay manager with arrivals that reflect the network's jitter. Retransmitted packets
// are late by their detour, and packets before `needed_timestamp_` have missed their turn, so
// neither is measured; nor is anything while a restart is pending.
void PLAX_NetEqImpl::measure_arrival(const PacketHeader& header, bool buffer_grew) {
  if (delay_manager_.skip_arrival()) return;
  // The frame length is passed on when a packet has really added to the buffer, and only if it has
  // changed.
  if (buffer_grew && decision_logic_->packet_length_samples() != frame_samples_) {
    decision_logic_->set_packet_length_samples(frame_samples_);
    delay_manager_.SetPacketAudioLength(to_ms(frame_samples_));
  }
  if (!header.retransmitted && !restart_pending_ && !is_newer(needed_timestamp_, header.timestamp))
    delay_manager_.Update(header.sequence_number(), header.timestamp, format_.rate_hz);
}

bool PLAX_NetEqImpl::GetAudio(Samples output, BlockInfo& info) {
  info = {};
  const Error error = GetAudioInternal(output, info);
  if (error == Error::kNone) {
    // Set on success alone; after an error the type keeps its default, even if a block was
    // written.
    info.type = output_type();
    return true;
  }
  JITTER_LOG(kError,
             "[Neteq]get audio internal error, max_length:%zu, samples_per_channel:%zu, "
             "pkt_seq:%d\n",
             output.size(), info.samples_per_channel, last_numbered_.packet_id);
  last_error_ = error;
  if (error == Error::kComfortNoiseError)
    last_decoder_error_ = PLAX_AudioDecoderCng::kLengthErrorCode;
  return false;
}

Error PLAX_NetEqImpl::GetAudioInternal(Samples output, BlockInfo& info) {
  // Counted before anything can fail, so calls that yield no audio are included.
  statistics_.count_output_block(format_);
  std::optional<BlockPlan> plan = GetDecision();
  if (!plan) {
    JITTER_LOG(kError, "[Neteq]GetDecision Error");
    synthesizer_->mark_error();
    return Error::kNoPacket;
  }

  // Decoding may turn the plan into an expansion, so the operation is not counted or run until it
  // is done.
  const Error decode_error = Decode(*plan);
  // `Decode` leaves comfort noise packets in the plan, so any still there carry a noise
  // description.
  const bool descriptor = plan->operation == Operation::Rfc3389Cng && !plan->packets.empty();
  vad_.Update(decoded_, descriptor, format_.rate_hz);
  count(plan->operation);
  const Error operation_error = synthesizer_->run(*plan, decoded_);

  info.channels = format_.channels;
  info.samples_per_channel = format_.block();
  // If the block can't be read out, the playout timestamp does not advance.
  if (!synthesizer_->read_block(*plan, output)) return Error::kOutputShort;
  synthesizer_->learn_background_noise(vad_);
  advance_playout_timestamp();
  log_.record_block(TargetDelay());
  // By now the block is written, and a decoding error takes precedence over one from the
  // synthesizer.
  return decode_error != Error::kNone ? decode_error : operation_error;
}

// Plans one block: drops outdated packets, asks the decision logic, and fetches packets if the
// operation needs them. An empty result means that there is nothing to anchor the timeline to.
std::optional<BlockPlan> PLAX_NetEqImpl::GetDecision() {
  const uint32_t end_timestamp = sync_buffer().end_timestamp();
  // Runs once per block, so that a packet's waiting time can be counted in blocks of 10 ms.
  packet_buffer_.IncrementWaitingTimes();
  // Old packets go first, so that the next header seen below is one that can still be played.
  statistics_.count_discarded(packet_buffer_.DiscardOldPackets(end_timestamp, kDecisionCaller));
  if (!packet_buffer_.NextRtpHeader()) statistics_.count_empty_buffer();
  // Taken before any packet is fetched, so it shows the delay that the decision was based on.
  delay_at_decision_ms_ = CurrentDelayMs();

  BlockPlan plan;
  // Generated noise has been played without moving the end timestamp, so it is added to find the
  // true position.
  plan.dtmf = dtmf_buffer_.GetEvent(end_timestamp + decision_logic_->generated_noise_samples());
  plan.operation = decision_logic_->GetDecision(situation(plan.dtmf.has_value()));

  const bool reworks_audio = plan.operation == Operation::Merge ||
                             plan.operation == Operation::Accelerate ||
                             plan.operation == Operation::PreemptiveExpand;
  // With a whole block still unplayed nothing is fetched, and a pending restart waits as well. The
  // three operations that rework audio are exempt, since they need more than a block to work on.
  if (!reworks_audio && sync_buffer().playable() >= static_cast<int>(format_.block())) {
    plan.operation = Operation::Normal;
    return plan;
  }

  decision_logic_->ExpandDecision(plan.operation);
  // An undefined operation is treated like a restart: the next packet or tone gives playout a new
  // beginning.
  if ((restart_pending_ || plan.operation == Operation::Undefined) && !restart_timeline(plan))
    return std::nullopt;
  // Read after a possible restart, since `measure_arrival` compares new packets with it.
  needed_timestamp_ = sync_buffer().end_timestamp();
  fetch_for(plan);
  return plan;
}

Situation PLAX_NetEqImpl::situation(bool play_dtmf) const {
  const PacketHeader* next = packet_buffer_.NextRtpHeader();
  return {
      .format = format_,
      .frame_samples = frame_samples_,
      .previous_mode = synthesizer_->last_mode(),
      .end_timestamp = sync_buffer().end_timestamp(),
      .decoded_samples = sync_buffer().playable(),
      .packet_count = static_cast<int>(packet_buffer_.NumPacketsInBuffer()),
      .packet_samples = packet_buffer_.NumSamplesInBuffer(frame_samples_),
      .next_packet = next,
      .next_is_comfort_noise = next && database_.IsComfortNoise(next->payload_type),
      .play_dtmf = play_dtmf,
  };
}

// Moves the end of the timeline to the next packet, or to the tone if there is none. Fails when
// there is neither.
bool PLAX_NetEqImpl::restart_timeline(BlockPlan& plan) {
  const PacketHeader* next = packet_buffer_.NextRtpHeader();
  if (!next && !plan.dtmf) {
    JITTER_LOG(kError, "[Neteq]header is NULL");
    return false;
  }
  if (next) {
    const bool noise =
        plan.operation == Operation::Rfc3389Cng || plan.operation == Operation::Rfc3389CngNoPacket;
    // Merging or stretching would need audio from the old timeline, so anything but comfort noise
    // becomes normal playout.
    plan.operation = noise ? Operation::Rfc3389Cng : Operation::Normal;
  }
  const uint32_t start = next ? next->timestamp : plan.dtmf->timestamp;
  // `ExtractPackets` will now find a gap of 0 before this packet, so the jump is not counted as
  // loss.
  sync_buffer().IncreaseEndTimestamp(start - sync_buffer().end_timestamp(), kDecisionCaller);

  restart_pending_ = false;
  // Delay, level and loss figures describe the old timeline and would mislead the decisions on the
  // new one.
  decision_logic_->SoftReset();
  level_filter_.Reset();
  delay_manager_.Reset();
  statistics_.restart_loss_window();
  return true;
}

void PLAX_NetEqImpl::fetch_for(BlockPlan& plan) {
  switch (plan.operation) {
    case Operation::Normal:
    case Operation::Rfc3389Cng:
      ExtractPackets(format_.block(), plan);
      break;
    case Operation::Merge:
      ExtractPackets(synthesizer_->samples_for_merge(), plan);
      break;
    case Operation::Accelerate:
    case Operation::PreemptiveExpand:
      fetch_for_time_stretch(plan);
      break;
    case Operation::Dtmf:
      skip_to_dtmf();
      break;
    // The other operations generate their audio without packets.
    default:
      break;
  }
}

// Time stretching works on three blocks. Acceleration needs them all unplayed, and gives way to
// normal playout until they are; expansion can make do with some history.
void PLAX_NetEqImpl::fetch_for_time_stretch(BlockPlan& plan) {
  const bool accelerate = plan.operation == Operation::Accelerate;
  const int block = static_cast<int>(format_.block());
  const int playable = sync_buffer().playable();
  // Frames of 30 ms or more, which fill three blocks by themselves.
  const bool long_frames = frame_samples_ >= 3 * block;
  // At 16 kHz with 20 ms frames, 100 playable samples are too few: two blocks are fetched, but
  // acceleration still gives way. With 400, one frame brings 720, which exceeds the 480 needed,
  // and acceleration goes ahead.
  const bool short_of_audio = !long_frames && playable < 2 * block;

  int64_t available = playable;
  // Decoding another long frame now would only pile audio up.
  if (playable < (long_frames ? block : 3 * block))
    available += ExtractPackets(short_of_audio ? 2 * block : block, plan);

  if (accelerate && (short_of_audio || available < 3 * block)) {
    // Packets already fetched stay in the plan and are played at normal speed.
    plan.operation = Operation::Normal;
  } else {
    decision_logic_->begin_time_stretch(available);
  }
}

// Concealment played before the tone belongs to the timeline too.
void PLAX_NetEqImpl::skip_to_dtmf() {
  // Done on entering the tone only; while it continues, the timeline has already been moved.
  if (synthesizer_->last_mode() != Mode::Dtmf) {
    sync_buffer().IncreaseEndTimestamp(decision_logic_->generated_noise_samples(), kDecisionCaller);
    needed_timestamp_ = sync_buffer().end_timestamp();
  }
  // Cleared once it is part of the timeline, so that it isn't added again.
  decision_logic_->clear_generated_noise();
}

// Takes consecutive packets until they cover `required` samples, and returns the samples per
// channel they span. The last packet is taken whole, so the result may exceed the request; it
// falls short when packets run out or the sequence breaks.
int64_t PLAX_NetEqImpl::ExtractPackets(size_t required, BlockPlan& plan) {
  const PacketHeader* next = packet_buffer_.NextRtpHeader();
  if (!next) return 0;
  // Copied, because the packet leaves the buffer in the loop while its timestamp is still needed.
  const PacketHeader first = *next;
  last_extracted_ = first;
  if (first.packet_id != 0) last_numbered_ = first;

  const uint32_t gap = first.timestamp - sync_buffer().end_timestamp();
  if (gap > kBigLeapSamples) {
    JITTER_LOG(kError, "[myneteq]big leap packet:%d,%d\n", first.timestamp,
               sync_buffer().end_timestamp());
  }
  // Skips what never arrived: with the end at 1000 and a packet at 1480, the timeline moves on by
  // 480 samples.
  sync_buffer().IncreaseEndTimestamp(gap, kDecisionCaller);
  // During comfort noise a gap is intended silence, not loss. The test has to come before the next
  // line, which may end that state.
  if (!decision_logic_->in_comfort_noise()) statistics_.count_lost(gap);
  if (plan.operation != Operation::Rfc3389Cng) decision_logic_->end_comfort_noise();
  decision_logic_->clear_generated_noise();

  int64_t extracted = 0;
  // The first packet is taken whatever `required` is. Later ones must follow on, which also
  // ensures the single payload type that `Decode` relies on.
  do {
    const PLAX_Packet& packet = plan.packets.emplace_back(*packet_buffer_.GetNextPacket());
    // Measured from the first timestamp: two frames of 160 samples, 160 apart, make 320.
    extracted = int64_t{packet.header.timestamp - first.timestamp} + frame_samples_;
    statistics_.StoreWaitingTime(packet.waiting_blocks * kBlockMs, extracted);
    next = packet_buffer_.NextRtpHeader();
  } while (extracted < static_cast<int64_t>(required) && next &&
           follows(*next, plan.packets.back().header, frame_samples_));
  return extracted;
}

// Decodes the plan's packets into `decoded_`, interleaved, and moves the timeline on by their
// length. Comfort noise packets are left in the plan for the synthesizer.
Error PLAX_NetEqImpl::Decode(BlockPlan& plan) {
  decoded_.clear();
  // The packets of one block share a payload type.
  if (plan.packets.empty() || database_.IsComfortNoise(plan.packets.front().header.payload_type))
    return Error::kNone;

  Error error = Error::kNone;
  // The exchange empties the plan, so packets that have been decoded can't be taken for a noise
  // description later.
  for (const PLAX_Packet& packet : std::exchange(plan.packets, {})) {
    const size_t samples = decoder_.Decode(packet.payload, frame_).samples;
    if (samples == 0) {
      // A failed packet discards the whole block's audio, whereas one that exceeds the limit ends
      // decoding and keeps what came before it.
      decoded_.clear();
      error = Error::kDecodeFailed;
    } else if (decoded_.size() + samples > kMaxDecodedPerChannel * format_.channels) {
      error = Error::kDecodedTooMuch;
    }
    if (error != Error::kNone) break;
    append(decoded_, SampleView(frame_).first(samples));
  }

  // With nothing decoded the block has to be concealed.
  if (decoded_.empty()) plan.operation = Operation::Expand;
  // `decoded_` counts all channels, so 960 stereo samples move the end by 480. A failure moves it
  // by one frame, as if that frame had been played.
  sync_buffer().IncreaseEndTimestamp(
      decoded_.empty() ? frame_samples_ : decoded_.size() / format_.channels, kDecodeCaller);
  return error;
}

// Each comparison adds 0 or 1. Comfort noise and tones have no counter here.
void PLAX_NetEqImpl::count(Operation operation) {
  counts_.normal_count += operation == Operation::Normal;
  counts_.merge_count += operation == Operation::Merge;
  counts_.expand_count += operation == Operation::Expand;
  counts_.accelerate_count += operation == Operation::Accelerate;
  counts_.preemptive_expand_count += operation == Operation::PreemptiveExpand;
  counts_.error_count += operation == Operation::Undefined;
}

void PLAX_NetEqImpl::advance_playout_timestamp() {
  // Concealment plays on without moving the end timestamp, so the position is advanced by hand.
  if (synthesizer_->last_mode() == Mode::Expand) {
    playout_timestamp_ += format_.block();
    return;
  }
  const uint32_t playing = sync_buffer().end_timestamp() - sync_buffer().FutureLength();
  // Concealment may have taken the position beyond the decoded audio. It then stands still until
  // that audio catches up, and never runs backwards.
  if (is_newer(playing, playout_timestamp_)) playout_timestamp_ = playing;
}

// The mode decides before voice activity does: passive speech is reported only for a block that is
// neither comfort noise nor concealment, and only while the detector runs.
OutputType PLAX_NetEqImpl::output_type() const {
  const Mode mode = synthesizer_->last_mode();
  if (is_comfort_noise(mode)) return OutputType::Cng;
  if (mode == Mode::Expand)
    return synthesizer_->concealment_muted() ? OutputType::PlcToCng : OutputType::Plc;
  return vad_.Running() && !vad_.ActiveSpeech() ? OutputType::VadPassive : OutputType::Normal;
}

}  // namespace plax::neteq
