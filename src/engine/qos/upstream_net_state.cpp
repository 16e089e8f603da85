/*
 * Each check grades the loss and the encoder rates separately, takes the worse of the two and lets
 * a video stall override both. The result then either replaces the stored grade, in which case it
 * is posted and returned, or is dropped. Loss and rates are smoothed over earlier checks, so every
 * call moves the averages, even one that returns nothing.
 */
#include "engine/qos/upstream_net_state.h"

#include <algorithm>
#include <numeric>

#include "base/clock.h"
#include "base/engine_log.h"

namespace plax {
namespace {

constexpr int kChecksBeforeImprovement = 2;
constexpr size_t kRateHistorySize = 5;
constexpr int64_t kStallMs = 500;
constexpr int64_t kStreamIdleMs = 5000;
// Older peers give no feedback, so our rates say nothing about the network.
constexpr uint16_t kFirstVersionGradedByRate = 33;

// Follows a rise faster than a fall.
int64_t smooth(int64_t average, int64_t sample) {
  // With an average of 10, a sample of 40 gives (10 + 160) / 5 = 34; a sample of 0 after that
  // gives 17.
  return sample > average ? (average + 4 * sample) / 5 : (average + sample) / 2;
}

int64_t add_and_smooth(std::deque<int64_t>& history, int64_t sample) {
  if (history.size() == kRateHistorySize) history.pop_front();
  // The oldest sample is dropped before the mean and the new one added after it, so the mean
  // covers at most four earlier samples. An empty history uses the sample itself, which avoids
  // dividing by zero.
  const int64_t average =
      history.empty() ? sample : std::reduce(history.begin(), history.end()) / std::ssize(history);
  history.push_back(sample);
  return smooth(average, sample);
}

NetGrade grade_rate(int64_t kbps, int64_t full_kbps) {
  if (kbps >= full_kbps) return NetGrade::kGood;
  // Tests for 80 percent without rounding: at a full rate of 500, 400 is still kMedium (2000 >=
  // 2000) and 399 is kBad.
  return 5 * kbps >= 4 * full_kbps ? NetGrade::kMedium : NetGrade::kBad;
}

}  // namespace

std::optional<NetGrade> UpstreamNetState::check_upstream_net_state(UpstreamLossRates loss,
                                                                   uint64_t client_id) {
  const uint32_t loss_percent = std::max(loss.video_percent, loss.audio_percent);
  NetGrade grade = upstream_level_by_loss(loss_percent);
  // Also called for older peers, whose result goes unused, so the rate histories keep growing with
  // each check.
  const NetGrade by_bandwidth = upstream_level_by_bandwidth();
  if (state_.call.media_version() >= kFirstVersionGradedByRate) {
    grade = std::max(grade, by_bandwidth);
  }
  if (grade_ != NetGrade::kGood) {
    ELOG(kInfo,
         "[VOIP]check_upstream_net_state: callback netstat change, client_id = %" PRIu64
         ", upstream_netstat_level = %d",
         client_id, static_cast<int>(grade_));
  }
  if (video_has_stalled()) grade = NetGrade::kNoVideo;

  const bool better = grade < grade_ && grade != NetGrade::kNoVideo;
  // The count includes checks that confirmed the old grade, so after two steady checks an
  // improvement is taken at once. A stall never waits, as kNoVideo does not count as better.
  if (grade == grade_ || (better && checks_since_change_ < kChecksBeforeImprovement)) {
    ++checks_since_change_;
    return std::nullopt;
  }
  grade_ = grade;
  checks_since_change_ = 0;
  if (state_.notices.post(&QosCallbacks::network_state, client_id, grade)) {
    ELOG(kInfo,
         "[VOIP]check_upstream_net_state: callback netstat change, callback, client_id = %" PRIu64
         ", upstream_netstat_level = %d",
         client_id, static_cast<int>(grade));
  }
  if (loss_percent > 5) {
    ELOG(kInfo,
         "[VOIP]check_upstream_net_state: audio_loss_rate = %d, video_loss_rate = %d, srtt = %d, "
         "netstat_level = %d",
         loss.audio_percent, loss.video_percent,
         state_.audio.fec().rtt_x8_or_default(state_.rtt.peer.x8()), static_cast<int>(grade));
  }
  return grade;
}

// Returns a copy of the keys, so a caller can use forget_stream while walking through it.
std::set<uint32_t> UpstreamNetState::streams_on_record() const {
  std::set<uint32_t> ssrcs;
  for (const auto& [ssrc, history] : video_rates_) ssrcs.insert(ssrc);
  return ssrcs;
}

NetGrade UpstreamNetState::upstream_level_by_loss(uint32_t loss_percent) {
  // The first sample serves as its own average. From an average of 0, a loss of 15 gives (0 + 60)
  // / 5 = 12, which is already kMedium.
  smoothed_loss_ = smooth(smoothed_loss_.value_or(loss_percent), loss_percent);
  if (*smoothed_loss_ <= 10) return NetGrade::kGood;
  return *smoothed_loss_ <= 40 ? NetGrade::kMedium : NetGrade::kBad;
}

NetGrade UpstreamNetState::upstream_level_by_bandwidth() {
  if (!state_.call.is_video()) return grade_audio();
  NetGrade worst = NetGrade::kGood;
  for (const auto& [ssrc, stream] : state_.streams.all()) {
    // The sample is added before the idle test, so a stream that pauses still has recent samples
    // when it sends again.
    const int64_t kbps = add_and_smooth(video_rates_[ssrc], stream.granted_kbps);
    if (!stream.last_sent_ms || now_ms() - *stream.last_sent_ms > kStreamIdleMs) continue;
    // A stopped high stream makes the grade kBad whichever stream is at hand, provided that one
    // has sent within the last five seconds.
    if (allocator_.high_stream_stopped()) worst = NetGrade::kBad;
    worst = std::max(worst, grade_rate(kbps, stream.publish_kbps));
  }
  return worst;
}

NetGrade UpstreamNetState::grade_audio() {
  const AudioRateControl& audio = state_.audio;
  const int64_t kbps = add_and_smooth(audio_rates_, audio.codec_kbps());
  const NetGrade grade = grade_rate(kbps, audio.best_codec_kbps());
  ELOG(kDebug,
       "[VOIP]check_upstream_net_state, audio_send_rate_last_smooth = %d, audio_codec_tmp = %d, "
       "current_codec_rate = %d, tmp_upstream_netstat_level_by_bandwidth = %d, audio_kbps_max = "
       "%d, codec_rate_max_threshold = %d",
       saturate<int>(kbps), audio.best_codec_kbps(), audio.codec_kbps(), static_cast<int>(grade),
       audio.max_kbps(), audio.configured_max_kbps());
  return grade;
}

// With pacing, a quiet queue is the network's doing only while we hold frames back.
bool UpstreamNetState::video_has_stalled() const {
  const CallConditions& call = state_.call;
  if (!call.is_video() || call.audience_mode) return false;
  const bool held_back = allocator_.high_stream_stopped() || state_.streams.any_in_long_jump();
  // Without pacing, 500 ms since the last directly sent video is enough; nothing needs to be held
  // back.
  const bool stalled = call.pacing()
                           ? held_back && now_ms() - state_.pacer.last_video_send_ms() >= kStallMs
                           : now_ms() - last_direct_video_ms_ >= kStallMs;
  if (stalled) {
    ELOG(kInfo,
         "[VOIP]check_upstream_net_state: upstream_netstat_level = -1 because of %snot send video "
         "pkt",
         call.pacing() ? "pace_sender " : "");
  }
  return stalled;
}

}  // namespace plax
