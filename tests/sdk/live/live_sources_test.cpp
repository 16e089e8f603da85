#include "sdk/live/live_sources.h"

#include <gmock/gmock.h>

#include <vector>

namespace plax_livestream {
namespace {

TEST(NearestToTick, TakesTheLastBeforeTheTickOrTheFirstAfterItWhenNearer) {
  constexpr int64_t kTick = 10'000;
  struct Case {
    std::vector<int64_t> before_tick_ms;  // negative: after the tick
    size_t taken;
  };
  for (const Case& c : std::vector<Case>{
           {{0}, 0},
           {{-5, -9}, 0},          // all after the tick: the first
           {{30, 10}, 1},          // all before: the newest
           {{33, 16, 1}, 2},       // 60 frames a second: one of three
           {{16, -1}, 1},          // the later one is nearer
           {{3, -10}, 0},          // the earlier one is nearer, though older
           {{5, -5}, 0},           // a tie takes the earlier
           {{40, 20, 2, -30}, 2},  // older ones dropped on the way
       }) {
    std::vector<int64_t> arrivals_ms;
    for (const int64_t before : c.before_tick_ms) arrivals_ms.push_back(kTick - before);
    EXPECT_EQ(NearestToTick(arrivals_ms, kTick), c.taken) << testing::PrintToString(arrivals_ms);
  }
}

std::shared_ptr<const plax::PicRegion> flat_picture(uint8_t luma) {
  auto picture = std::make_shared<plax::PicRegion>();
  picture->format = plax::PixelFormat::kI420;
  picture->width = 32;
  picture->height = 32;
  picture->data.assign(32 * 32, luma);
  picture->data.resize(32 * 32 * 3 / 2, 128);
  return picture;
}

uint8_t luma_of(const I420Picture& picture) {
  return picture.data.at(static_cast<size_t>(picture.width) * 4 + 4);
}

TEST(LiveSources, ASourceShowsThePictureNearestTheTickAndKeepsItUntilTheNext) {
  LiveSources sources;
  sources.Add("cam", {});
  sources.AddPicture("cam", flat_picture(50), 997);
  sources.AddPicture("cam", flat_picture(200), 1010);
  EXPECT_EQ(luma_of(sources.Compose(32, 32, 1000)), 50);
  // Nothing waits: the picture shown last is shown again, not the one dropped.
  EXPECT_EQ(luma_of(sources.Compose(32, 32, 1040)), 50);
  sources.AddPicture("cam", flat_picture(90), 1060);
  sources.AddPicture("cam", flat_picture(120), 1078);
  EXPECT_EQ(luma_of(sources.Compose(32, 32, 1080)), 120);
  // Pictures of a device that is not shown are dropped.
  sources.AddPicture("other", flat_picture(10), 1100);
  sources.Remove("cam");
  const I420Picture blank = sources.Compose(32, 32, 1120);
  EXPECT_NE(luma_of(blank), 10);
  EXPECT_NE(luma_of(blank), 120);
}

}  // namespace
}  // namespace plax_livestream
