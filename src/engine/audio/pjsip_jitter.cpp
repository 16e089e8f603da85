/*
 * Stores encoded frames as packets arrive, and appends one frame of sound to the output for each
 * pull: decoded, concealed or silent. A change of frame length replaces the buffer, and the frames
 * it held go with it. Each unmuted pull is counted twice, by what the buffer answered and by what
 * the decoder gave. GetStats works from the totals, while GetReceiveStats reports the growth since
 * its last call.
 */
#include "engine/audio/pjsip_jitter.h"

#include <utility>

#include "base/clock.h"
#include "engine/audio/neteq/jitter_log.h"

namespace plax {
namespace {

// The constructor clamps the configured length to these bounds, so 5 becomes 10, while PutPacket
// rejects a packet outside them.
constexpr int kMinFrameMs = 10;
constexpr int kMaxFrameMs = 120;

}  // namespace

PjsipJitter::PjsipJitter(const JitterConfig& config, int min_prefetch_frames)
    : config_(config),
      min_prefetch_frames_(min_prefetch_frames),
      log_prefix_("[" + std::to_string(config.uid) + "]"),
      buffer_(std::clamp(config.frame_ms, kMinFrameMs, kMaxFrameMs), min_prefetch_frames) {}

PjsipJitter::~PjsipJitter() {
  log_summary();
}

bool PjsipJitter::PutPacket(const IncomingAudio& audio, int frame_ms, uint32_t /*time_tag_ms*/) {
  ++counts_.puts;
  if (frame_ms < kMinFrameMs || frame_ms > kMaxFrameMs || audio.packet.empty() ||
      audio.packet.size() > kMaxPacketBytes)
    return false;
  if (frame_ms != buffer_.frame_ms()) {
    // The buffer works with a single frame length. The new one starts with an empty history too,
    // so the discard count in GetStats begins again from 0.
    buffer_ = FrameJitterBuffer(frame_ms, min_prefetch_frames_);
    JITTER_LOG(kInfo, "%sreset jitterbuf,the new ptime=%d", log_prefix_.c_str(), frame_ms);
  }
  buffer_.put(audio.packet_id, {to_bytes(audio.packet), now_ms()});
  return true;
}

bool PjsipJitter::GetAudio(bool mute, Pcm& out) {
  ++counts_.gets;
  FrameJitterBuffer::Frame stored;
  const Pull pull = buffer_.get(stored);
  // A frame pulled in the same millisecond it arrived is left out of the mean wait.
  if (pull == Pull::kNormal && now_ms() > stored.arrival_ms)
    waiting_ms_.add(static_cast<int>(now_ms() - stored.arrival_ms));

  size_t samples = 0;
  // The frame has left the buffer by now, so a muted stream does not pile up. It is neither
  // decoded nor entered in the pull and output counts.
  if (mute) {
    ++counts_.muted;
  } else {
    count_pull(pull);
    // Decode runs even when the pull gave no frame: `stored` is then as it was constructed, and
    // the decoder may answer with concealment.
    const AudioJitterDecoder::Frame decoded = decoder_.Decode(stored.packet, frame_);
    count_output(decoded);
    samples = decoded.samples;
  }

  if (samples > 0) {
    out.insert(out.end(), frame_.begin(), frame_.begin() + samples);
  } else {
    // The new samples are zero. A 20 ms frame at 48 kHz stereo takes 20 * 48000 / 1000 * 2 = 1920
    // of them, so the caller gets a full frame of silence.
    out.resize(out.size() + buffer_.frame_ms() * config_.rate_hz / 1000 * config_.channels);
  }
  return true;
}

void PjsipJitter::count_pull(Pull pull) {
  // Each pull is counted, but only a change of state is logged: 50 empty pulls in a row add 50 to
  // the count and one line to the log.
  const bool changed = std::exchange(last_pull_, pull) != pull;
  const char* prefix = log_prefix_.c_str();
  switch (pull) {
    case Pull::kNormal:
      break;
    case Pull::kMissing:
      ++counts_.missing;
      if (changed) JITTER_LOG(kDebug, "%sFrame lost!", prefix);
      break;
    case Pull::kEmpty:
      ++counts_.empty;
      if (changed)
        JITTER_LOG(kDebug, "%sJitter buffer empty (prefetch=%d)", prefix, buffer_.prefetch());
      break;
    case Pull::kPrefetching:
      ++counts_.buffering;
      if (changed)
        JITTER_LOG(kDebug, "%sJitter buffer is bufferring (prefetch=%d)", prefix,
                   buffer_.prefetch());
      break;
  }
}

void PjsipJitter::count_output(AudioJitterDecoder::Frame frame) {
  using Origin = AudioJitterDecoder::Origin;
  // No samples counts as blank whatever the origin says. Below, each comparison adds 1 or 0.
  if (frame.samples == 0) {
    ++counts_.blank;
    return;
  }
  counts_.normal += frame.origin == Origin::kDecoded;
  counts_.fec += frame.origin == Origin::kFec;
  counts_.plc += frame.origin == Origin::kConcealed;
  counts_.cng += frame.origin == Origin::kZeroFilled;
}

AudioRecvStatInfo::Expand PjsipJitter::GetStats() {
  // The first answer leaves out the silence while the stream was starting.
  const long long silent = std::exchange(expand_reported_, true) ? counts_.blank + counts_.cng : 0;
  const long long decoded = counts_.normal + counts_.fec;
  // With 80 normal, 10 concealed and 10 silent frames the percentage is 10 * 100 / (80 + 10 + 10)
  // = 10. Requiring a normal frame also keeps the divisor above 0.
  return {
      .expand_frames = static_cast<uint32_t>(silent),
      .all_frames = static_cast<uint32_t>(decoded),
      .concealed_frames = static_cast<uint32_t>(counts_.plc),
      .discarded_packets = static_cast<uint32_t>(buffer_.history().discarded),
      .expand_percent = static_cast<uint32_t>(
          counts_.normal > 0 ? silent * 100 / (decoded + counts_.plc + silent) : 0),
  };
}

AudioRecvStatInfo::Network PjsipJitter::GetReceiveStats() {
  // On the first call there is no earlier snapshot, so the counts are compared with themselves and
  // each growth is 0. Later, 5 missing frames at the last report and 8 now give 3. The mean wait
  // also covers one interval, as its series is emptied here.
  const Counts before = std::exchange(reported_counts_, counts_).value_or(counts_);
  const auto growth = [&](long long Counts::*count) {
    return static_cast<int32_t>(counts_.*count - before.*count);
  };
  return {
      .current_buffer_ms = buffer_.size(),
      .preferred_buffer_ms = buffer_.stored_frames(),
      .prefetch_frames = buffer_.prefetch(),
      .peaks_found = buffer_.burst_level(),
      .preemptive_rate = growth(&Counts::normal),
      .expand_rate = growth(&Counts::plc),
      .discard_rate = growth(&Counts::cng),
      .accelerate_rate = growth(&Counts::blank),
      .fec_frames = growth(&Counts::fec),
      .packet_loss_rate = growth(&Counts::missing),
      .buffering_pulls = growth(&Counts::buffering),
      .empty_pulls = growth(&Counts::empty),
      .average_delay_ms = std::exchange(waiting_ms_, {}).mean(),
  };
}

void PjsipJitter::log_summary() const {
  const char* prefix = log_prefix_.c_str();
  // The names bind by position, so they must follow the order of the history's members.
  const auto& [delay, burst, lost, discarded, empty] = buffer_.history();
  JITTER_LOG(kInfo,
             "%sJB summary:\nsize=%d/eff=%d prefetch=%d level=%d\n"
             "delay (min/max/avg/dev)=%d/%d/%d/%d ms\nburst (min/max/avg/dev)=%d/%d/%d/%d frames\n"
             "lost=%d discard=%d empty=%d",
             prefix, buffer_.size(), buffer_.stored_frames(), buffer_.prefetch(),
             buffer_.burst_level(), delay.min(), delay.max(), delay.mean(), delay.deviation(),
             burst.min(), burst.max(), burst.mean(), burst.deviation(), lost, discarded, empty);
  JITTER_LOG(kInfo, "%sptime:%d", prefix, buffer_.frame_ms());
  // The muted pulls are printed as "consume".
  JITTER_LOG(kInfo, "%sget: %lld, put: %lld, consume: %lld", prefix, counts_.gets, counts_.puts,
             counts_.muted);
  JITTER_LOG(kInfo, "%snormal: %lld, plc: %lld, cng: %lld, blank: %lld, fec: %lld", prefix,
             counts_.normal, counts_.plc, counts_.cng, counts_.blank, counts_.fec);
  JITTER_LOG(kInfo, "%smiss: %lld, buffering: %lld, buf_empty: %lld", prefix, counts_.missing,
             counts_.buffering, counts_.empty);
}

}  // namespace plax
