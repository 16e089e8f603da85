/*
 * Follows one call member's incoming audio: packets update the counters and a smoothed loudness,
 * while pulls fetch decoded sound from the transport and turn it into mono at the caller's rate.
 * Packets carry only figures here; the samples come from the transport. The loudness feeds the
 * mixer through a snapshot and a peak, and the statistics through a second peak. mutex_ guards the
 * shared counters and levels, but it is released while sound is fetched and resampled.
 */
#include "sdk/call/audio_receiver.h"

#include <algorithm>
#include <array>

#include "base/sdk_log.h"
#include "base/time_util.h"
#include "media/codec/audio/audio_code_tables.h"

namespace plax {
namespace {

// Beyond this many pulls without a packet the member counts as silent.
constexpr int kPullsBeforeSilence = 21;
constexpr int kVoiceFrameType = 2;
// Ten milliseconds at the highest rate the engine decodes, in samples, for every channel.
constexpr size_t kPieceSamples = 960 * 2;

}  // namespace

PlaxVoipAudioReceiver::PlaxVoipAudioReceiver(uint64_t uid, CallTransport& transport)
    : uid_(uid), transport_(transport) {}

void PlaxVoipAudioReceiver::OnAudioPacket(uint32_t packet_id, uint32_t size, uint32_t frame_type,
                                          int codec_type, uint32_t sample_rate_index,
                                          uint16_t level) {
  std::lock_guard lock(mutex_);
  // Zero stands for "not yet seen", here and for first_pull_ms_.
  if (first_packet_ms_ == 0) first_packet_ms_ = time_ms_ftime();
  bytes_ += size;
  ++packets_;
  const int rate_hz = AacSampleRateFromIndex(static_cast<int>(sample_rate_index));
  if (rate_hz != rate_hz_) {
    // A new sample rate starts the loudness afresh and has the first-packet line logged again. The
    // flag is raised again below under the same lock, so a pull does not see it lowered.
    first_packet_logged_ = false;
    current_level_ = 0;
    peak_since_mix_ = 0;
    pulls_since_packet_ = 0;
    rate_hz_ = rate_hz;
  }
  // Only voice frames of a member that is not blacked out count with their own level; the others
  // count as silence and let the loudness fall.
  UpdateLevel(frame_type == kVoiceFrameType && !black_ ? level : 0);
  pulls_since_packet_ = 0;
  if (!first_packet_logged_) {
    first_packet_logged_ = true;
    log_info("{0} {1} pktid {2}, codec type {3}, sample rate {4}", "[Audio][IO]rec first audio pkt",
             uid_, packet_id, codec_type, rate_hz);
  }
}

// Rises fast and falls slowly. From 0, a level of 300 gives 0 / 2 + 150 = 150; a second 300 gives
// 135 + 30 = 165, and a 0 instead would give 135. The peaks keep the raw level. There are two
// because the mixer and the statistics each reset their own.
void PlaxVoipAudioReceiver::UpdateLevel(int level) {
  if (level > 200 && level / 20 > current_level_) {
    log_info("{0} audio volume {1}", uid_, level);
  }
  if (level / 10 > current_level_) {
    current_level_ = current_level_ / 2 + level / 2;
  } else {
    current_level_ = static_cast<int>(current_level_ * 0.9) + level / 10;
  }
  peak_since_mix_ = std::max(peak_since_mix_, level);
  peak_since_query_ = std::max(peak_since_query_, level);
}

// Fetches up to `pieces` blocks of 10 ms. The result is shorter when the transport has no data for
// some of them, and empty before the first packet or while the packet rate is zero. resampler_ is
// used outside mutex_, so calls must not overlap.
Pcm PlaxVoipAudioReceiver::GetAudioRecData(int pieces, int rate_hz, bool play) {
  int source_rate_hz = 0;
  {
    std::lock_guard lock(mutex_);
    pieces_asked_ += pieces;
    if (first_pull_ms_ == 0) first_pull_ms_ = time_ms_ftime();
    if (!first_packet_logged_ || rate_hz_ == 0) {
      // With nothing to play the loudness still fades by a tenth on each pull.
      current_level_ =
          current_level_ < 0 ? current_level_ / 2 : static_cast<int>(current_level_ * 0.9);
      peak_since_mix_ = std::max(peak_since_mix_, 0);
      return {};
    }
    // A blacked-out member is still pulled, but with `play` off.
    play = play && !black_;
    source_rate_hz = rate_hz_;
  }
  // Below 100 Hz a 10 ms block has no whole sample, and the division by `rate_hz / 100` at the end
  // would be by zero.
  if (rate_hz / 100 < 1) {
    log_detail("audio get error return {0}, pre_10ms_size {1}", uid_, rate_hz / 100);
    return {};
  }
  (void)source_rate_hz;

  Pcm result;
  std::array<int16_t, kPieceSamples> piece{};
  for (int i = 0; i < pieces; ++i) {
    const int64_t started_ms = time_ms_ftime();
    AudioFrameInfo info;
    info.length_ms = 10;
    if (!transport_.GetEngineAudioData(uid_, info, piece, play)) continue;
    if (info.length_ms < 1) break;
    const int64_t took_ms = time_ms_ftime() - started_ms;
    // Slow fetches, and a clock that ran backwards, are only logged; the samples are used all the
    // same.
    if (took_ms >= 21 || took_ms < 0) {
      log_info("PlaxVoipAudioReceiver::GetAudioRecData timeout (uid:{0}):time {1}! error!!!!", uid_,
               took_ms);
    }
    const int channels = std::max<int>(1, static_cast<int>(info.channels));
    // Stereo at 48000 Hz for 10 ms is 48000 * 10 / 1000 * 2 = 960 samples. The minimum keeps the
    // count inside `piece` whatever the transport reports.
    const size_t samples = std::min<size_t>(
        piece.size(), size_t{info.sample_rate_hz} * info.length_ms / 1000 * channels);
    // Interleaved channels are taken apart before resampling, which works on one.
    Pcm mono = channels > 1 ? TakeFirstPcmChannel(PcmView(piece.data(), samples), channels)
                            : Pcm(piece.begin(), piece.begin() + samples);
    if (static_cast<int>(info.sample_rate_hz) != rate_hz) {
      mono = resampler_.Resample(mono, static_cast<int>(info.sample_rate_hz), rate_hz);
    }
    result.insert(result.end(), mono.begin(), mono.end());
  }

  std::lock_guard lock(mutex_);
  // The result is mono at `rate_hz`: 960 samples at 48000 Hz are 960 / 480 = 2 pieces.
  pieces_delivered_ += static_cast<int64_t>(result.size()) / (rate_hz / 100);
  // Counts calls, not pieces. The first 21 pulls after a packet leave the loudness alone, which
  // bridges short gaps; from the 22nd on each one lowers it.
  if (pulls_since_packet_ < kPullsBeforeSilence) {
    ++pulls_since_packet_;
  } else {
    UpdateLevel(0);
  }
  return result;
}

bool PlaxVoipAudioReceiver::SetAudioBlack(bool black) {
  std::lock_guard lock(mutex_);
  log_info("{0} {1} black={2}", "[Audio][IO]set audio black", uid_, black_ ? 1 : 0);
  if (black_ == black) return false;
  black_ = black;
  return true;
}

bool PlaxVoipAudioReceiver::black() const {
  std::lock_guard lock(mutex_);
  return black_;
}

// Stores the value that mix_state hands out, so the mixer sees one steady level until the next
// snapshot, however many packets arrive meanwhile.
int PlaxVoipAudioReceiver::TakeLevelSnapshot() {
  std::lock_guard lock(mutex_);
  level_snapshot_ = black_ ? 0 : current_level_;
  return level_snapshot_;
}

PlaxVoipAudioReceiver::MixState PlaxVoipAudioReceiver::mix_state() const {
  std::lock_guard lock(mutex_);
  return {level_snapshot_, grade_};
}

void PlaxVoipAudioReceiver::set_grade(int grade) {
  std::lock_guard lock(mutex_);
  grade_ = grade;
  // Both conditions are needed: a blacked-out member keeps its levels until the fade has finished.
  if (grade >= kFadedOut && black_) {
    current_level_ = 0;
    peak_since_mix_ = 0;
    peak_since_query_ = 0;
  }
}

int PlaxVoipAudioReceiver::TakePeakLevel() {
  std::lock_guard lock(mutex_);
  return std::exchange(peak_since_mix_, 0);
}

// Reports what changed since the last successful call. The caller must have filled in
// `sample.report` beforehand, as the network rate is taken from it. When the transport has no
// figures, nothing is reset and the next call covers the longer span.
bool PlaxVoipAudioReceiver::GetRecvStat(AudioRecvSample& sample, int64_t interval_ms) {
  AudioRecvStatInfo info;
  if (!transport_.GetAudioRecvStat(uid_, info)) return false;
  if (interval_ms <= 0) interval_ms = 1;
  std::lock_guard lock(mutex_);
  const auto& expand = info.expand;
  // The transport's counters run on, so the last reading is subtracted: 100 gap frames then and
  // 130 now give 30.
  const uint32_t gap = expand.expand_frames - previous_expand_.expand_frames;
  const uint32_t all = expand.all_frames - previous_expand_.all_frames;
  sample.uid = uid_;
  sample.gap_frames = static_cast<int>(gap);
  sample.total_frames = static_cast<int>(std::max<int64_t>(0, int64_t{all}));
  const uint32_t network_bytes = sample.report.audio_bytes;
  // Bits per millisecond are kilobits per second: 12000 bytes in 2000 ms give 48.
  sample.network_kbps =
      static_cast<int>(int64_t{network_bytes - previous_network_bytes_} * 8 / interval_ms);
  previous_network_bytes_ = network_bytes;
  sample.payload_kbps = static_cast<int>(int64_t{bytes_} * 8 / interval_ms);
  bytes_ = 0;
  sample.peak_level = std::exchange(peak_since_query_, 0) & 0xFFFF;
  // -1 marks "not subscribed", as opposed to 0 ms stuck.
  sample.stuck_ms = transport_.IsAudioSubscribed() ? info.stuck_ms : -1;
  sample.jitter_buffer = info.network;
  previous_expand_ = expand;
  return true;
}

// Adds this member's figures to the call's totals. The frame counts are those of the last
// GetRecvStat, so later frames are not included.
void PlaxVoipAudioReceiver::Clear(AudioReceiveTotals& totals) {
  std::lock_guard lock(mutex_);
  totals.packets += packets_;
  totals.gap_frames += previous_expand_.expand_frames;
  totals.frames += previous_expand_.all_frames;
  totals.worst_expand_percent =
      std::max(totals.worst_expand_percent, previous_expand_.expand_percent);
  const int64_t now = time_ms_ftime();
  log_info(
      "audio rec {0}, time(ms){1}, first pkt(ms){2}, low {3} get num(10ms){4}, jitter get {5}, no "
      "decode {6}, buffer num(10ms) {7}",
      uid_, first_pull_ms_ ? now - first_pull_ms_ : 0,
      first_packet_ms_ && first_pull_ms_ ? first_packet_ms_ - first_pull_ms_ : 0, 0, pieces_asked_,
      0, 0, pieces_delivered_);
  // Zeroed so that a second Clear does not add the same packets and frames again.
  packets_ = 0;
  previous_expand_ = {};
}

}  // namespace plax
