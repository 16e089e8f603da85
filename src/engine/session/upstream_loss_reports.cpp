#include "engine/session/upstream_loss_reports.h"

#include <algorithm>
#include <numeric>

namespace plax {
namespace {

// A report of the peer counts at half weight against what we sent.
constexpr uint64_t kReportDivisor = 2;

}  // namespace

PeriodCount::Taken PeriodCount::take(uint64_t total, int64_t now_s) {
  Taken taken{.packets = total - last_total_};
  last_total_ = total;
  if (taken_ && now_s > last_s_) taken.seconds = static_cast<uint32_t>(now_s - last_s_);
  if (!taken_ || now_s > last_s_) last_s_ = now_s;
  taken_ = true;
  return taken;
}

void UpstreamLossReports::on_peer_report(uint16_t audio_lost, uint16_t video_lost) {
  peer_audio_.push_back(audio_lost);
  peer_video_.push_back(video_lost);
}

// Rounded up.
std::optional<uint32_t> UpstreamLossReports::take_mean(std::vector<uint16_t>& reports) {
  if (reports.empty()) return std::nullopt;
  const auto count = static_cast<uint32_t>(reports.size());
  const uint32_t sum = std::accumulate(reports.begin(), reports.end(), uint32_t{0});
  reports.clear();
  return (sum + count - 1) / count;
}

// What we sent is taken only with a report to set against it, so that the period runs from one
// report to the next.
uint32_t UpstreamLossReports::loss_percent(std::optional<uint32_t> lost, PeriodCount& sent,
                                           uint64_t total, int64_t now_s, uint32_t fallback) {
  if (!lost) return fallback;
  const PeriodCount::Taken period = sent.take(total, now_s);
  if (period.packets == 0) return fallback;
  const uint64_t percent =
      uint64_t{*lost} * period.seconds * 100 / (period.packets * kReportDivisor);
  return static_cast<uint32_t>(std::min<uint64_t>(percent, 100));
}

UpstreamLossRates UpstreamLossReports::take_upstream_loss(bool meeting, bool video_call,
                                                          const SentTotals& sent, int64_t now_s,
                                                          UpstreamLossRates fallback) {
  std::optional<uint32_t> audio;
  std::optional<uint32_t> video;
  if (!meeting) {
    audio = take_mean(peer_audio_);
    video = take_mean(peer_video_);
  }
  clear_reports();
  UpstreamLossRates loss;
  loss.audio_percent =
      loss_percent(audio, audio_sent_, sent.audio_packets, now_s, fallback.audio_percent);
  if (video_call) {
    loss.video_percent =
        loss_percent(video, video_sent_, sent.video_packets, now_s, fallback.video_percent);
  }
  return loss;
}

void UpstreamLossReports::clear_reports() {
  peer_audio_.clear();
  peer_video_.clear();
}

}  // namespace plax
