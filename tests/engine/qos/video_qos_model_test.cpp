/*
 * Tests the chain that turns a bitrate into encoder settings. VideoQosModel predicts QP and picks
 * a size and frame rate, CodecSettingFilter smooths and delays those choices, and
 * OveruseFrameDetector says when the encoder is overloaded. SlidingMinimum is tested by itself.
 * Time is passed in as a number throughout, so the tests step to exact limits without waiting.
 */
#include "engine/qos/video_qos_model.h"

#include <gmock/gmock.h>

#include "engine/qos/codec_setting.h"

namespace plax {
namespace {

using enum OveruseDetectorProcess;

constexpr int64_t kStartMs = 1'000'000'000;

VideoQosModel model_of(EncodeMode mode, uint32_t width = 1280, uint32_t height = 720) {
  VideoQosModel model;
  model.set_param(default_qos_params(mode, false).video);
  model.set_resolution(width, height, 25);
  return model;
}

TEST(VideoQosModel, BitratesAreTheLeastThatReachTheirQuality) {
  VideoQosModel model = model_of(EncodeMode::kSmooth);
  // The returned rate is the least for a QP of 32: 50 kbps less already predicts 33, and twice the
  // rate predicts 6 less.
  const uint32_t kbps = model.set_resolution(1280, 720, 25);
  EXPECT_EQ(model.predict_qp(kbps, 25, 1), 32);
  EXPECT_EQ(model.predict_qp(kbps - 50, 25, 1), 33);
  EXPECT_EQ(model.predict_qp(2 * kbps, 25, 1), 26);
  EXPECT_EQ(model.predict_qp(model.get_min_bitrate(), 15, 1), 36);
  // The ends of the range: no bitrate gives 51, and a huge one gives 1 even at a frame rate of 0.
  EXPECT_EQ(model.predict_qp(0, 25, 1), 51);
  EXPECT_EQ(model.predict_qp(4'000'000, 0, 1), 1);
  EXPECT_LT(model.get_min_bitrate_at_smallest_size(), model.get_min_bitrate() / 4);

  EXPECT_EQ(model_of(EncodeMode::kShareDoc).set_resolution(1920, 1080, 60), 5000u);
  // The empty list of levels is refused and disables the model; the next set_param does not bring
  // it back.
  EXPECT_FALSE(model.set_param({.levels = {}}, false));
  model.set_param({});
  EXPECT_EQ(model.set_resolution(1280, 720, 25), 300u) << "once disabled, always";
}

// With 5 kbps the model goes as low as it may. Level 2 is half size and level 4 a quarter, but
// 1280 * 0.25 and 640 * 0.5 both end at 320, and 320x180 shrinks no further. The list {2, 2, 9, 0}
// shows that order, repeats and an unknown level do no harm. Without a picture size, ratio and
// frame rate stay as they are.
TEST(VideoQosModel, AStarvedStreamFallsToItsSmallestAllowedSize) {
  const struct {
    std::vector<int> levels;
    uint32_t width, height;
    float ratio;
  } cases[] = {{{0, 2}, 640, 360, 0.5f},
               {{0, 1, 2, 3, 4}, 1280, 720, 0.25f},
               {{0, 1, 2, 3, 4}, 640, 360, 0.5f},
               {{2, 2, 9, 0}, 1280, 720, 0.5f},
               {{4}, 320, 180, 1},
               {{0, 2}, 0, 0, 1}};
  for (const auto& [levels, width, height, ratio] : cases) {
    VideoQosModel model;
    model.set_param({.levels = levels});
    model.set_resolution(width, height, 25);
    const VideoQosModel::Choice choice = model.GetResAndFps(5, 1, kStartMs, true);
    EXPECT_NEAR(choice.ratio, ratio, 0.001) << width;
    EXPECT_EQ(choice.kbps, 5u);
    EXPECT_EQ(choice.fps, width == 0 ? 25 : 5);
  }
}

TEST(VideoQosModel, EncoderOverusePinsTheSizeAndEasesOff) {
  VideoQosModel model = model_of(EncodeMode::kSmooth);
  // The signal takes effect in the next GetResAndFps, whose time starts the pin. The rate falls
  // with the size: 4000 * 0.75 = 3000.
  model.set_adaptation(ADAPT_DOWN);
  const VideoQosModel::Choice down = model.GetResAndFps(4000, 1, kStartMs, true);
  EXPECT_NEAR(down.ratio, 0.75, 0.001);
  EXPECT_NEAR(down.kbps, 3000, 1);
  // The pin lasts 120 seconds: it still holds one millisecond before that and is gone exactly
  // then.
  EXPECT_EQ(model.GetResAndFps(4000, down.ratio, kStartMs + 119'999, true).ratio, down.ratio);
  EXPECT_NEAR(model.GetResAndFps(4000, down.ratio, kStartMs + 120'000, true).ratio, 1, 0.001);

  // New settings leave no level for the pin.
  model.set_adaptation(ADAPT_DOWN);
  model.GetResAndFps(4000, 0.5, kStartMs + 130'000, true);
  model.set_param({.levels = {0}});
  EXPECT_EQ(model.GetResAndFps(4000, 1, kStartMs + 131'000, true).kbps, 4000u);
}

TEST(SlidingMinimum, KeepsASampleForExactlyItsWindow) {
  SlidingMinimum window(30'000);
  window.update(5, 0);
  window.update(9, 1);
  // At 30,000 the 5 from time 0 is exactly as old as the window and still counts. One millisecond
  // later it drops out, and 7 is the least of the 9, 7 and 8 that remain.
  EXPECT_EQ(window.update(7, 30'000), 5u);
  EXPECT_EQ(window.update(8, 30'001), 7u);
}

class Filter : public ::testing::Test {
 protected:
  // Moves the clock on by ms and then offers the rate. An empty result means that the encoder is
  // to be left alone; filter.current() still tells what applies.
  std::optional<CodecSetting> after(int64_t ms, uint32_t kbps) {
    return filter.set_video_codec_rate(kbps, model, limits, now_ms += ms).setting;
  }

  VideoQosModel model = model_of(EncodeMode::kBalanced);
  CodecSettingFilter filter{10};
  CodecSettingFilter::Limits limits;
  int64_t now_ms = kStartMs;
};

TEST_F(Filter, FoldsQuickRateChangesIntoOne) {
  EXPECT_EQ(after(0, 2000), (CodecSetting{2000, 25, 1}));
  EXPECT_FALSE(after(100, 2000));
  EXPECT_FALSE(after(0, 0));
  EXPECT_EQ(after(0, 2100).value().kbps, 2100u);
  // Only 20 ms after the last change, so the rate is held back, but it isn't lost: 30 ms later it
  // pulls the result up to 2300 although the new rate is 2000.
  EXPECT_FALSE(after(20, 3000));
  EXPECT_EQ(after(30, 2000).value().kbps, 2300u);
  // The mean is weighted by time: 2000 for 100 ms, then 2100 and 2300 for 50 ms each, which makes
  // 2100.
  EXPECT_EQ(filter.take_mean_applied_kbps(now_ms + 50),
            (2000u * 100 + 2100 * 50 + 2300 * 50) / 200);
}

TEST_F(Filter, ShrinksAtOnceAndGrowsOnlyAtTheSecondSign) {
  after(0, 2000);
  EXPECT_NEAR(after(100, 100).value().ratio, 0.5, 0.001);
  int steps = 0;
  // Each step is just over a second, the wait between two signs of growth, so the first step only
  // notes the rise and the second one grows the picture.
  for (; filter.current().ratio < 1; ++steps) after(1001, 4000);
  EXPECT_EQ(steps, 2);
}

TEST_F(Filter, APictureKeptSmallKeepsTheFrameRateOfItsOwnSize) {
  after(0, 900);
  ASSERT_NEAR(filter.current().ratio, 1, 0.001);
  ASSERT_NEAR(after(100, 250).value().ratio, 0.5, 0.001);
  // The model would grow the picture again, at the lower frame rate that the full size needs, but
  // the size waits for a second rise a second after the first: meanwhile the small picture keeps
  // its own frame rate, both within that second and at the first rise.
  for (const int64_t ms : {100, 901}) {
    after(ms, 900);
    ASSERT_NEAR(filter.current().ratio, 0.5, 0.001) << ms;
    EXPECT_EQ(filter.current().fps, 25) << ms;
  }
  after(1001, 900);
  EXPECT_NEAR(filter.current().ratio, 1, 0.001);
  // The full size at 900 kbps costs frame rate, which proves that the 25 above belonged to the
  // small size.
  EXPECT_LT(filter.current().fps, 25);
}

TEST_F(Filter, NeverAsksTheEncoderForMoreThanTheStreamWasGiven) {
  after(0, 2000);
  ASSERT_NEAR(after(100, 100).value().ratio, 0.5, 0.001);
  // A rise after the fall: the model judges a rate smoothed over the wider path before.
  for (const uint32_t kbps : {150u, 120u, 180u, 140u, 200u}) {
    after(100, kbps);
    EXPECT_LE(filter.current().kbps, kbps);
  }
  // A steady rise is still smoothed for the encoder too.
  for (int i = 0; i < 5; ++i) after(100, 4000);
  EXPECT_LT(filter.current().kbps, 4000u);
}

TEST_F(Filter, KeepsToItsLimits) {
  limits = {.max_kbps = 1500, .max_fps = 15, .gradual_fps = true};
  // The bitrate limit applies at once, while gradual_fps starts at 12 and reaches the limit of 15
  // by the third call.
  EXPECT_EQ(after(0, 2000), (CodecSetting{1500, 12, 1}));
  after(100, 2000);
  EXPECT_EQ(after(100, 2000).value().fps, 15);
}

TEST(OveruseFrameDetector, NeedsTwoHighChecksAndBacksOffAfterAFailedRampup) {
  OveruseFrameDetector detector;
  int64_t now_ms = kStartMs;
  const auto check = [&](int32_t usage) {
    return detector.CheckForOveruse(4, usage, now_ms += 5000);
  };
  // The first four checks give no verdict, however high the usage.
  for (int32_t usage : {99, 99, 99, 0}) EXPECT_FALSE(check(usage));
  // 55 is high and 54 is not, so the 54 resets the count and the last 55 is again a first one. 27
  // is not yet low; 26 is.
  for (int32_t usage : {55, 54, 27, 55}) EXPECT_EQ(check(usage), ADAPT_HOLD);
  EXPECT_EQ(check(55), ADAPT_DOWN);
  EXPECT_EQ(check(26), ADAPT_UP);
  // A second step up has to wait: 5 seconds after the first is too soon, 10 are enough.
  EXPECT_EQ(check(26), ADAPT_HOLD);
  EXPECT_EQ(check(26), ADAPT_UP);

  // Each round starts at a step up, fails it with two high checks, and measures the time to the
  // next step up. The wait doubles from 80 to 160 seconds and then stops growing at 240.
  for (int64_t delay_ms : {80'000, 160'000, 240'000, 240'000}) {
    const int64_t rampup_ms = now_ms;
    check(90);
    EXPECT_EQ(check(90), ADAPT_DOWN);
    while (check(10) != ADAPT_UP) continue;
    EXPECT_EQ(now_ms - rampup_ms, delay_ms);
  }
}

}  // namespace
}  // namespace plax
