#include <gmock/gmock.h>
#include <lodepng.h>

#include "sdk/live/video_composer.h"
#include "support/temp_folder.h"

namespace plax_livestream {
namespace {

using plax::PicRegion;
using plax::PixelFormat;

// A flat I420 picture whose luma is `luma`.
PicRegion flat(int width, int height, uint8_t luma) {
  PicRegion picture;
  picture.format = PixelFormat::kI420;
  picture.width = width;
  picture.height = height;
  picture.data.assign(static_cast<size_t>(width) * height, luma);
  picture.data.resize(picture.data.size() * 3 / 2, 128);
  return picture;
}

uint8_t luma_at(const I420Picture& picture, int x, int y) {
  return picture.data.at(static_cast<size_t>(y) * picture.width + x);
}

TEST(VideoComposer, LaterLayersCoverEarlierOnesInTheirRectangles) {
  VideoComposer composer;
  const PicRegion back = flat(32, 32, 50);
  const PicRegion front = flat(16, 16, 200);
  auto canvas = composer.Compose({{&back, {}}, {&front, {16, 8, 32, 24}}}, 64, 48);
  ASSERT_EQ(canvas.width, 64);
  ASSERT_EQ(canvas.height, 48);
  EXPECT_EQ(luma_at(canvas, 0, 0), 50);  // the back layer is stretched to the whole canvas
  EXPECT_EQ(luma_at(canvas, 63, 47), 50);
  EXPECT_EQ(luma_at(canvas, 16, 8), 200);
  EXPECT_EQ(luma_at(canvas, 47, 31), 200);
  EXPECT_EQ(luma_at(canvas, 48, 31), 50);
  // The other order: the small one is the back, and the big one hides it.
  canvas = composer.Compose({{&front, {}}, {&back, {0, 0, 64, 48}}}, 64, 48);
  EXPECT_EQ(luma_at(canvas, 20, 10), 50);
}

TEST(VideoComposer, MovesLayersThatCrossTheEdgeToTheOriginAndRoundsSizesToEven) {
  VideoComposer composer;
  const PicRegion back = flat(64, 48, 50);
  const PicRegion layer = flat(16, 16, 200);
  // Where a 16 by 16 layer asked at (x, y) over a 64 by 48 canvas lands: at its even position
  // while it ends at the edge at most, else at the origin.
  struct Case {
    uint32_t x, y;
    bool in_place;
  };
  for (const Case c :
       {Case{48, 32, true}, Case{49, 33, true}, Case{50, 8, false}, Case{8, 34, false}}) {
    const auto canvas = composer.Compose({{&back, {}}, {&layer, {c.x, c.y, 16, 16}}}, 64, 48);
    EXPECT_EQ(luma_at(canvas, static_cast<int>(c.x), static_cast<int>(c.y)), c.in_place ? 200 : 50)
        << c.x << "," << c.y;
    EXPECT_EQ(luma_at(canvas, 0, 0), c.in_place ? 50 : 200) << c.x << "," << c.y;
  }
  // A rectangle of size 0 keeps the layer's own size.
  auto canvas = composer.Compose({{&back, {}}, {&layer, {8, 8, 0, 0}}}, 64, 48);
  EXPECT_EQ(luma_at(canvas, 23, 23), 200);
  EXPECT_EQ(luma_at(canvas, 24, 24), 50);
  const PicRegion big = flat(100, 100, 180);

  PicRegion odd;
  odd.format = PixelFormat::kRgb32;
  odd.width = 33;
  odd.height = 21;
  odd.data.assign(33 * 21 * 4, 255);
  const auto converted = ToI420(odd);
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted->width, 32);
  EXPECT_EQ(converted->height, 20);
  canvas = composer.Compose({{&odd, {}}, {&big, {2, 2, 31, 17}}}, 65, 49);
  EXPECT_EQ(canvas.width, 64);
  EXPECT_GT(luma_at(canvas, 0, 0), 200);
  EXPECT_NEAR(luma_at(canvas, 31, 17), 180, 2);  // 30 by 16 from (2, 2)
  EXPECT_GT(luma_at(canvas, 32, 18), 200);
}

TEST(VideoComposer, PicturesThatCannotBeShownAreLeftOut) {
  PicRegion encoded = flat(32, 32, 90);
  encoded.format = PixelFormat::kOpaque;
  PicRegion short_of_bytes = flat(32, 32, 90);
  short_of_bytes.data.resize(100);
  EXPECT_FALSE(ToI420(encoded));
  EXPECT_FALSE(ToI420(short_of_bytes));
  VideoComposer composer;
  const auto canvas = composer.Compose({{&encoded, {}}, {&short_of_bytes, {}}}, 32, 32);
  EXPECT_EQ(luma_at(canvas, 5, 5), 16);
}

TEST(VideoComposer, DrawsTheWatermarkWhileItIsOn) {
  plax::test::TempFolder folder;
  std::vector<uint8_t> white(16 * 16 * 4, 255);
  const auto path = folder / "mark.png";
  ASSERT_EQ(lodepng_encode32_file(path.c_str(), white.data(), 16, 16), 0U);
  VideoComposer composer;
  composer.watermark().Set(path.string(), 8, 8);
  const PicRegion back = flat(64, 48, 40);
  EXPECT_EQ(luma_at(composer.Compose({{&back, {}}}, 64, 48), 10, 10), 40);
  composer.set_watermark_on(true);
  auto canvas = composer.Compose({{&back, {}}}, 64, 48);
  EXPECT_GT(luma_at(canvas, 10, 10), 230);
  EXPECT_EQ(luma_at(canvas, 7, 7), 40);
  EXPECT_EQ(luma_at(canvas, 24, 24), 40);
  // One that would reach the edge on an axis moves to 0 on that axis only.
  composer.watermark().Set(path.string(), 48, 8);
  canvas = composer.Compose({{&back, {}}}, 64, 48);
  EXPECT_GT(luma_at(canvas, 2, 10), 230);
  EXPECT_EQ(luma_at(canvas, 50, 10), 40);
  EXPECT_EQ(luma_at(canvas, 2, 2), 40);
  // A watermark that does not fit is not drawn; a broken file draws nothing either.
  canvas = composer.Compose({{&back, {}}}, 16, 16);
  EXPECT_NEAR(luma_at(canvas, 10, 10), 40, 2);
  composer.watermark().Set(folder.write("broken.png", "not a png").string(), 0, 0);
  EXPECT_EQ(luma_at(composer.Compose({{&back, {}}}, 64, 48), 2, 2), 40);
}

}  // namespace
}  // namespace plax_livestream
