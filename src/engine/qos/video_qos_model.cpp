/*
 * Turns a bitrate into a picture size and frame rate, and a picture into the bitrate it needs,
 * both through predict_qp. The settings and the registered size build `scales_`, the ladder of
 * levels on which later choices move. GetResAndFps judges the current level by its predicted QP,
 * searches for a larger or smaller one, picks the frame rate, and last lets the encoder's load
 * change the level. The bitrate queries run the predictor the other way, trying rates until the QP
 * is low enough. Settings and size have to be registered before a choice means anything.
 */
#include "engine/qos/video_qos_model.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/engine_log.h"
#include "engine/congestion/saturate.h"

namespace plax {
namespace {

constexpr int kMaxQp = 51;
constexpr int kRecoveringQp = 29;
constexpr int kGoodQp = 32;
constexpr int kAcceptableQp = 36;
constexpr int kStarvedQp = 40;
constexpr int c_overuseHoldTime = 60'000;
constexpr uint32_t kSearchStepKbps = 50;

// Standard picture sizes from 224x126 to 1920x1080, in units of 256,000 pixels.
constexpr std::array kAreaLadder{0.1103, 0.225, 0.5063, 0.9, 2.025, 3.6, 8.1};
constexpr size_t kMaxLevels = 5;

// Six steps of the quantiser halve a frame's size. `unit_kbits` is that size at QP 4.
int qp_for(double unit_kbits, double frame_kbits) {
  // A frame with an eighth of the unit's bits gives 6 * 3 + 4.5, that is QP 22.
  return std::clamp(saturate<int>(6 * std::log2(unit_kbits / frame_kbits) + 4.5), 1, kMaxQp);
}

// The cut to five entries comes before the filter, so invalid entries use up places. {3, 0, 3, 7}
// becomes {0, 3}. The result can be empty, for which compute_scale_candidates falls back to the
// full size.
std::vector<int> distinct_levels(std::vector<int> levels) {
  levels.resize(std::min(levels.size(), kMaxLevels));
  std::erase_if(levels, [](int level) { return level < 0 || level >= int{kMaxLevels}; });
  std::ranges::sort(levels);
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
  return levels;
}

}  // namespace

bool VideoQosModel::set_param(const VideoQosParam& param, bool enabled) {
  if (!enabled) enabled_ = false;
  if (param.levels.empty()) return false;
  param_ = param;
  param_.levels = distinct_levels(param.levels);
  param_.minFps = std::max(param.minFps, 1);
  param_.minFpsOnMinResolution = std::max(param.minFpsOnMinResolution, 1);
  // The remembered rates were divided by the old settings' rate factor and can't be compared with
  // new ones.
  recent_kbps_.clear();
  compute_scale_candidates();
  return true;
}

uint32_t VideoQosModel::set_resolution(uint32_t width, uint32_t height, int32_t fps, int32_t minFps,
                                       int32_t minFpsOnMinResolution) {
  width_ = width;
  height_ = height;
  fps_ = fps;
  if (minFps > 0) param_.minFps = minFps;
  if (minFpsOnMinResolution > 0) param_.minFpsOnMinResolution = minFpsOnMinResolution;
  recent_kbps_.clear();
  compute_scale_candidates();
  if (!enabled_) return max_kbps_ = 300;
  // This has to precede the search, which tries no rate at or above `max_kbps_`.
  if (param_.rate_factor_mode == RateFactorMode::kShareDoc && is_full_hd()) max_kbps_ = 5000;
  return search_bitrate(kSearchStepKbps, fps, 1, kGoodQp).value_or(max_kbps_);
}

// Accepts QP 36 where set_resolution asks for 32, so the answer is no higher than the one for good
// quality at the same frame rate.
uint32_t VideoQosModel::GetAdaptMinBitrate(int32_t fps) const {
  return search_bitrate(kSearchStepKbps, fps, 1, kAcceptableQp).value_or(max_kbps_);
}

// Rounds the smallest picture to whole pixels, then turns it back into the single scale that has
// the same area, since predict_qp takes no separate sides. The lower bound of 1 avoids a division
// by zero before a size is registered.
uint32_t VideoQosModel::get_min_bitrate_at_smallest_size() const {
  const double width = std::round(width_ * scales_.back());
  const double height = std::round(height_ * scales_.back());
  const double scale = std::sqrt(width * height / std::max(1.0 * width_ * height_, 1.0));
  if (const auto kbps = search_bitrate(kSearchStepKbps / 2, param_.minFps, scale, kAcceptableQp)) {
    return *kbps;
  }
  ELOG(kError, "[VideoQosModel]GetAdaptMinBitrate error, width:%d, height:%d, maxBitrate:%d",
       saturate<int>(width), saturate<int>(height), max_kbps_);
  return 200;
}

VideoQosModel::Choice VideoQosModel::GetResAndFps(uint32_t kbps, float current_ratio,
                                                  int64_t now_ms, bool not_falling) {
  const int current = nearest_level(current_ratio);
  const int target_qp = not_falling ? kGoodQp : kRecoveringQp;
  // The predictor works in rates for a factor of 1, so the offer is divided here and
  // search_bitrate multiplies its result. With a factor of 1.09, an offer of 1090 counts as 1000.
  const auto net_kbps = saturate<uint32_t>(kbps / rate_factor() + 0.5);
  uint32_t worst_kbps = recent_kbps_.update(net_kbps, now_ms);
  // A rate of 0 would be predicted as QP 51, so the present rate stands in for a missing minimum.
  if (worst_kbps == 0) worst_kbps = net_kbps;

  // The picture may grow when the rate is ample now, or has been enough for half a minute.
  const bool good = predict_qp(net_kbps, fps_, current_ratio) <= target_qp ||
                    predict_qp(worst_kbps, fps_, current_ratio) <= kGoodQp;
  // Between good and starved lies a band in which the level stays as it is, which keeps the
  // picture from changing size at small swings of the rate. A floor above the stream's own frame
  // rate is cut to that rate.
  const bool starved = !good && predict_qp(net_kbps, std::min(fps_floor(current), fps_),
                                           current_ratio) >= kStarvedQp;
  int wanted = current;
  if (good) wanted = search_larger(current, net_kbps, target_qp);
  if (starved) wanted = search_smaller(current, net_kbps, target_qp);

  const int32_t fps = frame_rate_for(net_kbps, wanted);
  // The pin outlives a change of resolution or settings, so it can lie beyond the end of a newly
  // built, shorter ladder.
  const int level = std::min(adapt_to_encoder_load(current, wanted, now_ms), smallest_level());
  // The rate shrinks with the side length, not the area: going from scale 1 to 0.5 turns 2000
  // kbit/s into 1000.
  if (level > wanted) kbps = saturate<uint32_t>(scale_of(level) / scale_of(wanted) * kbps);
  // The addend keeps a scaled side that should be whole from being truncated one short.
  return {.kbps = kbps,
          .fps = fps,
          .ratio = static_cast<float>(scale_of(level)) + 0.0001f,
          .starved = starved,
          .current_fps = frame_rate_for(net_kbps, current)};
}

// The highest frame rate whose quality is acceptable, but no less than the level's floor.
int32_t VideoQosModel::frame_rate_for(uint32_t net_kbps, int level) const {
  // With a floor above the registered frame rate the loop doesn't run, and that frame rate is
  // returned.
  int32_t fps = fps_;
  while (fps > fps_floor(level) && predict_qp(net_kbps, fps, scale_of(level)) > kAcceptableQp) {
    --fps;
  }
  return fps;
}

// The worse of two frames counts: an ordinary one, and a key frame with a few frames' bits.
int VideoQosModel::predict_qp(uint32_t kbps, int32_t fps, double scale) const {
  // Also keeps a frame of 0 kbit out of the division in qp_for.
  if (kbps == 0) return kMaxQp;
  fps = std::max(fps, 1);
  // Relative to full HD: 1280x720 at scale 1 gives 0.444.
  const double area = scale * scale * width_ * height_ / kFullHdPixels;
  const double frame_kbits = static_cast<double>(kbps) / fps;
  if (param_.linear_qp_profile) {
    return std::max(qp_for(area * 1016.8, frame_kbits),
                    qp_for(area * 23608 + 100, 8 * frame_kbits));
  }
  // Frames further apart cost more. At 15 fps the factor is 1.61 against 1 at 60 fps, so a quarter
  // of the frame rate gains about 8 QP steps rather than the 12 that four times the bits would
  // give.
  const double motion = std::pow(60.0 / std::min(fps, 60), 0.3437);
  return std::max(qp_for(std::pow(area, 0.73) * motion * 2207.6, frame_kbits),
                  qp_for(std::pow(area, 0.7546) * 8366, 4 * frame_kbits));
}

int VideoQosModel::nearest_level(float ratio) const {
  const auto distance = [ratio](double scale) { return std::abs(scale - ratio); };
  // On a tie the first element wins, which is the larger picture.
  return static_cast<int>(std::ranges::min_element(scales_, {}, distance) - scales_.begin());
}

int32_t VideoQosModel::fps_floor(int level) const {
  // With a single level, level 0 is also the smallest one and takes the floor for the smallest
  // size.
  return level == smallest_level() ? param_.minFpsOnMinResolution : param_.minFps;
}

// Climbs while a level meets the target at the full frame rate, then steps back from levels that
// would be starved at the lowest one. The first level that misses the target is therefore still
// taken if a lower frame rate can carry it. The result is never a smaller picture than `level`.
int VideoQosModel::search_larger(int level, uint32_t kbps, int target_qp) const {
  int found = std::max(level - 1, 0);
  while (found > 0 && predict_qp(kbps, fps_, scale_of(found)) <= target_qp) --found;
  while (found < level && predict_qp(kbps, param_.minFps, scale_of(found)) >= kStarvedQp) ++found;
  return found;
}

// Goes down past levels that are starved even at the lowest frame rate, then climbs back while a
// level meets the target at the full one. The way back can end at `level` itself.
int VideoQosModel::search_smaller(int level, uint32_t kbps, int target_qp) const {
  const int last = smallest_level();
  int found = std::min(level + 1, last);
  while (found < last && predict_qp(kbps, param_.minFps, scale_of(found)) >= kStarvedQp) ++found;
  while (found > level && predict_qp(kbps, fps_, scale_of(found)) <= target_qp) --found;
  return found;
}

// An overused encoder pins the level one further down. The pin eases by a level every two minutes,
// or every minute while the encoder has time to spare.
int VideoQosModel::adapt_to_encoder_load(int current, int wanted, int64_t now_ms) {
  // Restarts the clock it is given, so the next level has to wait out a whole interval. The
  // maximum keeps the picture from growing beyond what the bitrate allows.
  const auto ease = [&](int64_t& eased_ms) {
    eased_ms = now_ms;
    m_last_overuse_res_ = std::max(m_last_overuse_res_ - 1, 0);
    return std::max(wanted, m_last_overuse_res_);
  };
  if (adaptation_ == OveruseDetectorProcess::ADAPT_DOWN) {
    // Uses up the signal, so one report of overuse moves the pin once, not again on the next call.
    adaptation_ = OveruseDetectorProcess::ADAPT_HOLD;
    overuse_time_ms_ = now_ms;
    m_last_overuse_res_ = std::min(std::max(current + 1, wanted), smallest_level());
    ELOG_DETAIL(kInfo, "GetResAndFps, ADAPT_DOWN, retResLevel = %d, m_last_overuse_res_ = %d\n",
                m_last_overuse_res_, m_last_overuse_res_);
    return m_last_overuse_res_;
  }
  if (adaptation_ == OveruseDetectorProcess::ADAPT_HOLD) {
    if (now_ms - overuse_time_ms_ >= 2 * c_overuseHoldTime) return ease(overuse_time_ms_);
    return m_last_overuse_res_ > 0 ? m_last_overuse_res_ : wanted;
  }
  const int level = now_ms - up_time_ms_ > c_overuseHoldTime ? ease(up_time_ms_) : wanted;
  ELOG_DETAIL(kInfo,
              "GetResAndFps, ADAPT_UP, retResLevel = %d, m_last_overuse_res_ = %d, "
              "c_overuseHoldTime = %d\n",
              level, m_last_overuse_res_, c_overuseHoldTime);
  return level;
}

// Tries multiples of `step_kbps`, which must not be 0, and returns the first that reaches the
// target, converted by the rate factor and capped at the maximum. A hit at 1000 with a factor of
// 1.09 returns 1090. Nothing is returned if no rate below the maximum will do.
std::optional<uint32_t> VideoQosModel::search_bitrate(uint32_t step_kbps, int32_t fps, double scale,
                                                      int target_qp) const {
  for (uint32_t kbps = step_kbps; kbps < max_kbps_; kbps += step_kbps) {
    if (predict_qp(kbps, fps, scale) <= target_qp) {
      return std::min(saturate<uint32_t>(kbps * rate_factor()), max_kbps_);
    }
  }
  return std::nullopt;
}

// What this encoder and content need, against the ones that the predictor was fitted to.
double VideoQosModel::rate_factor() const {
  const double encoder_factor = param_.x264 ? 1.0 : 1.09;
  if (param_.rate_factor_mode == RateFactorMode::kByStep) {
    constexpr std::array kStepFactors{1.0, 0.95, 0.9, 0.85, 0.8};
    // A negative step wraps to a huge value here, so like one past the end it takes the last
    // factor, 0.8.
    const auto step = static_cast<size_t>(param_.rate_factor_step);
    return encoder_factor * kStepFactors[std::min(step, kStepFactors.size() - 1)];
  }
  if (param_.rate_factor_mode == RateFactorMode::kShareDoc) {
    // The two qualities handled here replace the encoder's factor instead of multiplying it.
    if (param_.quality == VideoQuality::kHighest) return 1.1;
    if (param_.quality == VideoQuality::kShareDoc) return is_full_hd() ? 1.3 : 1.2;
  }
  return encoder_factor;
}

bool VideoQosModel::is_full_hd() const {
  // Compares the number of pixels, so a 1080x1920 portrait picture counts as well. The 64-bit
  // product can't overflow.
  return uint64_t{width_} * height_ == kFullHdPixels;
}

void VideoQosModel::compute_scale_candidates() {
  if (width_ == 0 || height_ == 0) return;
  // The nearest rung is found by relative distance. 1280x720 has area 3.6 and its own rung; levels
  // 1 and 2 lead to 2.025 and 0.9, hence scales 0.75 and 0.5.
  const double area = 1.0 * width_ * height_ / 256'000;
  const auto own_rung = std::ranges::min_element(
      kAreaLadder, {}, [area](double rung) { return std::abs(rung / area - 1); });

  scales_.clear();
  for (int level : param_.levels) {
    // Stopping here relies on distinct_levels having sorted the levels; larger ones would reach
    // below the ladder.
    if (level > own_rung - kAreaLadder.begin()) break;
    const double scale = std::sqrt(static_cast<float>(*(own_rung - level) / *own_rung));
    // The first level is kept however small it is. With a minimum of 240, a 720-line picture keeps
    // scale 0.375 (270 lines) and loses 0.25 (180).
    const bool large_enough = std::min(width_, height_) * scale + 0.5 >= param_.min_dimension;
    if (large_enough || scales_.empty()) scales_.push_back(scale);
  }
  if (scales_.empty()) scales_.push_back(1);
}

}  // namespace plax
