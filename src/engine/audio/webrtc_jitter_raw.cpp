/*
 * Adapts NetEq to packets that carry an id and a time tag but no sample clock. PutPacket derives a
 * timestamp from the id and inserts the packet; GetAudio draws 10 ms blocks and feeds NetEq's
 * target delay back to the minimum delay control, which PutPacket consults. A jump in the time tag
 * or a new frame length restarts NetEq, because the old timeline no longer fits. Diagnostics run
 * for the life of the object, while the interval counters start again with each call of
 * GetReceiveStats.
 */
#include "engine/audio/webrtc_jitter_raw.h"

#include <utility>

#include "base/clock.h"
#include "engine/audio/neteq/jitter_log.h"

namespace plax {
namespace {

constexpr int kBlockMs = 10;
constexpr int kShortFrameMs = 20;
constexpr uint32_t kMaxTimeTagStepMs = 1000;
constexpr int64_t kLoggedIdJump = 1000;
// At 10 ms a pull, the level is logged once for each 30 s of audio.
constexpr int64_t kLevelLogPulls = 3000;

}  // namespace

void WebrtcJitterRaw::Diagnostics::count_packet(const IncomingAudio& audio) {
  ++inserts;
  const std::optional<uint32_t> last = std::exchange(last_packet_id, audio.packet_id);
  // A repeat of the last id counts as an insert but not as a step.
  if (!last || *last == audio.packet_id) return;
  const int64_t step = int64_t{audio.packet_id} - *last;
  // Steps are taken from the packet that arrived last, not from the highest id: 100, 102, 101, 103
  // gives 2, -1, 2. The slots hold 10 and up, 5 to 9, 2 to 4, exactly 1, -5 to -1, and anything
  // lower. log_summary prints them in this order.
  ++id_steps[step >= 10 ? 0 : step >= 5 ? 1 : step >= 2 ? 2 : step == 1 ? 3 : step >= -5 ? 4 : 5];
  if (std::abs(step) > kLoggedIdJump) {
    ELOG_SINK(kInfo, "[myneteq]this=%p big seq jump s = %u, l=%u, red=%d,rtx=%d",
              static_cast<void*>(this), audio.packet_id, *last, audio.redundant,
              audio.retransmitted);
  }
}

void WebrtcJitterRaw::Diagnostics::count_pull(int level) {
  // One series covers the whole life and the other only the pulls since the last log line.
  level_ms.add(level);
  recent_level_ms.add(level);
  if (recent_level_ms.count() < kLevelLogPulls) return;
  JITTER_LOG(kDebug, "buffer_period_max:%d ,buffer_period_min:%d, buffer_period_ave:%d ",
             recent_level_ms.max(), recent_level_ms.min(), recent_level_ms.mean());
  recent_level_ms = {};
}

WebrtcJitterRaw::WebrtcJitterRaw(const JitterConfig& config)
    : config_{.sample_rate_hz = config.rate_hz,
              .channels = config.channels,
              .frame_ms = config.frame_ms,
              .playout_mode = neteq::PlayoutMode::kStreaming},
      neteq_(neteq::PLAX_NetEq::Create(config_, decoder_)),
      interval_{now_ms()} {
  neteq_->EnableVad();
  JITTER_LOG(kInfo, "jitter buffer2 init!!!!");
}

WebrtcJitterRaw::~WebrtcJitterRaw() {
  log_summary();
}

bool WebrtcJitterRaw::PutPacket(const IncomingAudio& audio, int frame_ms, uint32_t time_tag_ms) {
  ++interval_.puts;
  // A frame shorter than one block would give a timestamp step of 0 below, and a divisor of 0 in
  // GetStats once it became the configured length.
  if (audio.packet.empty() || frame_ms < kBlockMs) return false;
  if (time_tag_jumped(audio, time_tag_ms)) {
    // The packet that shows the jump is not stored or entered in the diagnostics. The buffer
    // starts again with the one after it.
    restart();
    return false;
  }
  diagnostics_.count_packet(audio);
  // This must happen before the insert, since the timestamp scale depends on the frame length. At
  // 48 kHz, id 100 in 20 ms frames lies at 96000, but id 101 in 60 ms frames at 290880.
  if (frame_ms != config_.frame_ms) change_frame_length(frame_ms);
  if (const auto minimum_ms = minimum_delay_.update(frame_ms, audio.frame_delay_hint, now_ms()))
    neteq_->SetMinimumDelay(*minimum_ms);

  // Packets carry no sample clock; their ids count frames.
  const uint32_t frame_samples = frame_ms / kBlockMs * (config_.sample_rate_hz / 100);
  const bool stored = neteq_->InsertPacket({.packet_id = audio.packet_id,
                                            .timestamp = audio.packet_id * frame_samples,
                                            .time_tag_ms = time_tag_ms,
                                            .retransmitted = audio.retransmitted,
                                            .redundant = audio.redundant},
                                           audio.packet);
  if (!stored) JITTER_LOG(kError, "[Neteq]insert packet error\n");
  return stored;
}

// A sender that was muted goes on with the next packet id, so only its time tag shows the pause.
bool WebrtcJitterRaw::time_tag_jumped(const IncomingAudio& audio, uint32_t time_tag_ms) {
  // Retransmitted and reordered packets carry older tags and say nothing about a pause. This test
  // also keeps the subtraction below from wrapping.
  if (audio.retransmitted || time_tag_ms <= newest_time_tag_ms_) return false;
  // The newest tag moves on even when a jump is found, so one pause causes one restart. A previous
  // tag of 0 means there was none to compare with. From 5000, a tag of 6000 is accepted and 6001
  // is a jump.
  const uint32_t previous_ms = std::exchange(newest_time_tag_ms_, time_tag_ms);
  if (previous_ms == 0 || time_tag_ms - previous_ms <= kMaxTimeTagStepMs) return false;

  ELOG(kInfo, "audio packet send timestamp advance %u beyond 1000 ms, reset neteq",
       time_tag_ms - previous_ms);
  ELOG(kInfo, "audioHead->timetag = %u", time_tag_ms);
  ELOG(kInfo, "last_audio_packet_send_timestamp_ = %u", previous_ms);
  JITTER_LOG(kInfo, "reset info this = %p sequence_num = %u, bred=%d,brtx=%d",
             static_cast<void*>(this), audio.packet_id, audio.redundant, audio.retransmitted);
  return true;
}

void WebrtcJitterRaw::change_frame_length(int frame_ms) {
  JITTER_LOG(kInfo, "change encode size, old_length:%d, length_ms:%d\n", config_.frame_ms,
             frame_ms);
  // Set before the restart, which hands config_ to NetEq.
  config_.frame_ms = frame_ms;
  restart();
  if (frame_ms == kShortFrameMs) minimum_delay_.start_hold(now_ms());
}

// Leaves the newest time tag, the diagnostics and the interval counters alone, so reports run on
// across a restart.
void WebrtcJitterRaw::restart() {
  neteq_->Reset(config_);
  neteq_->FlushBuffers();
}

bool WebrtcJitterRaw::GetAudio(bool mute, Pcm& out) {
  // Taken before the pull, so it is the level that the pull finds. Pulls that fail are counted
  // too.
  diagnostics_.count_pull(neteq_->GetBufferLen());

  const size_t start = out.size();
  out.resize(start + config_.sample_rate_hz / 100 * config_.channels);
  // The span must be made after the resize, which may move the samples. At 48 kHz stereo it covers
  // 480 * 2 = 960 of them.
  const std::span<int16_t> block = std::span(out).subspan(start);
  if (neteq::PLAX_NetEq::BlockInfo info; !neteq_->GetAudio(block, info)) {
    JITTER_LOG(kError,
               "[Neteq]get audio error, samples_per_channel:%zu, num_channels:%zu, type:%d, "
               "pkt_seq:%d\n",
               info.samples_per_channel, info.channels, static_cast<int>(info.type),
               neteq_->LastDecodedSequenceNumber());
    // Takes the added block off again, so that a failed pull leaves the caller's audio as it was.
    out.resize(start);
    return false;
  }
  // Silenced only after the pull, so NetEq goes on consuming packets while muted and does not fall
  // behind.
  if (mute) std::ranges::fill(block, 0);
  muted_ = mute;

  // Delays of 0 or less are left out, so they do not pull down the reported mean.
  if (const int delay_ms = neteq_->CurrentDelayMs(); delay_ms > 0) interval_.delay_ms.add(delay_ms);
  minimum_delay_.set_buffer_target(neteq_->TargetDelay());
  return true;
}

AudioRecvStatInfo::Expand WebrtcJitterRaw::GetStats() {
  const neteq::OperationCounts counts = neteq_->operation_counts();
  const int64_t other_blocks = counts.preemptive_expand_count + counts.accelerate_count +
                               counts.merge_count + counts.normal_count + counts.error_count;
  // NetEq counts 10 ms blocks, which are turned into frames of the current length. 60 expanded
  // blocks are 30 frames at 20 ms but 10 at 60 ms, so the reported count can fall when the length
  // changes.
  const int blocks_per_frame = config_.frame_ms / kBlockMs;
  const int64_t pulls = diagnostics_.level_ms.count();
  return {
      .expand_frames = static_cast<uint32_t>(counts.expand_count / blocks_per_frame),
      .all_frames = static_cast<uint32_t>(other_blocks / blocks_per_frame),
      .discarded_packets = static_cast<uint32_t>(neteq_->TotalDiscardedPackets()),
      .expand_percent = static_cast<uint32_t>(pulls > 0 ? counts.expand_count * 100 / pulls : 0),
  };
}

AudioRecvStatInfo::Network WebrtcJitterRaw::GetReceiveStats() {
  const neteq::NetworkStats stats = neteq_->NetworkStatistics();
  // The new interval starts as the old one is taken out, and its start time is also the old one's
  // end, so no time is lost between reports.
  const Interval ended = std::exchange(interval_, {now_ms()});
  const int64_t elapsed_ms = interval_.start_ms - ended.start_ms;
  const AudioRecvStatInfo::Network network{
      .current_buffer_ms = stats.current_buffer_size_ms,
      .preferred_buffer_ms = stats.preferred_buffer_size_ms,
      .peaks_found = stats.jitter_peaks_found,
      .preemptive_rate = stats.preemptive_rate,
      .expand_rate = stats.expand_rate,
      .discard_rate = stats.packet_discard_rate,
      .accelerate_rate = stats.accelerate_rate,
      .packet_loss_rate = stats.packet_loss_rate,
      .average_delay_ms = ended.delay_ms.mean(),
      .packets_per_second =
          static_cast<int32_t>(elapsed_ms > 0 ? int64_t{ended.puts} * 1000 / elapsed_ms : 0),
  };
  JITTER_LOG(kInfo, "[myneteq]delay = %u, PutInPktNum = %u, this=%p", network.average_delay_ms,
             ended.puts, static_cast<void*>(this));
  return network;
}

void WebrtcJitterRaw::log_summary() {
  const neteq::NetworkStats network = neteq_->NetworkStatistics();
  const neteq::LifetimeStats lifetime = neteq_->LifetimeStatistics();
  const neteq::OperationCounts counts = neteq_->operation_counts();
  const SeriesSummary& level = diagnostics_.level_ms;
  const auto& steps = diagnostics_.id_steps;

  JITTER_LOG(kInfo, "get: %" PRId64 ", put: %d", level.count(), diagnostics_.inserts);
  JITTER_LOG(kInfo,
             "total_samples_received:%" PRId64 ", concealed_samples:%" PRId64
             ", concealment_events:%" PRId64 ", jitter_buffer_delay_ms:%" PRId64
             ", header_is_NULL_count:%" PRId64 "\n",
             lifetime.total_samples_received, lifetime.concealed_samples,
             lifetime.concealment_events, lifetime.jitter_buffer_delay_ms,
             lifetime.header_is_NULL_count);
  JITTER_LOG(kInfo,
             "buffsize:%d, prefered:%d, peekfound:%s, clockdrift_ppm:%d, lossrate:%d, "
             "discardrate:%d, accelrate:%d, preeexpandrate:%d, expandrate:%d",
             network.current_buffer_size_ms, network.preferred_buffer_size_ms,
             network.jitter_peaks_found ? "true" : "false", network.clockdrift_ppm,
             network.packet_loss_rate, network.packet_discard_rate, network.accelerate_rate,
             network.preemptive_rate, network.expand_rate);
  // The error count is printed as "undef".
  JITTER_LOG(kInfo,
             "expand:%" PRId64 ", pree_expand:%" PRId64 ", accler:%" PRId64 ", merge:%" PRId64
             ", normal:%" PRId64 ",undef:%" PRId64,
             counts.expand_count, counts.preemptive_expand_count, counts.accelerate_count,
             counts.merge_count, counts.normal_count, counts.error_count);
  JITTER_LOG(kInfo, "buffer_max:%d ,buffer_min:%d, buffer_ave:%d ", level.max(), level.min(),
             level.mean());
  JITTER_LOG(kInfo,
             "audio_packet_seqnum_statics: ~10: %d, 5-10: %d, 2-5: %d, 0-2: %d, -5-0: %d, ~-5: %d",
             steps[0], steps[1], steps[2], steps[3], steps[4], steps[5]);
}

}  // namespace plax
