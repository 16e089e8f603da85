/*
 * Checks the conversion of pictures between I420 and two RGB formats, and the scaling of I420.
 * Known colours pin down the row and byte order, trips through several formats are judged by PSNR
 * against the original, and sizes at the limits show which requests are refused. A refusal appears
 * as an empty result.
 */
#include "media/picture/frame_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/media/test_picture.h"

namespace plax::test {
namespace {

using enum PixelFormat;

TEST(FrameConversion, RgbIsBottomUpWithBlueFirst) {
  for (const auto& [format, pixel_bytes] : {std::pair(kRgb32, 4), std::pair(kRgb24, 3)}) {
    // Blue in the first half of the memory, which is the lower half of the picture.
    Bytes rgb(4 * 4 * pixel_bytes);
    for (int pixel = 0; pixel < 8; ++pixel) rgb[pixel * pixel_bytes] = 255;
    const Bytes i420 = ConvertVideoFrameFormat(rgb, 4, 4, format, kI420);
    ASSERT_EQ(i420.size(), 24u);
    const I420Planes planes(i420.data(), 4, 4);
    EXPECT_EQ(planes.y[0], 16);
    EXPECT_NEAR(planes.u[0], 128, 1);
    // The chroma planes are two samples wide, so index 2 begins their lower row. Blue gives U 240
    // and V 110, while the black above stays at 128.
    EXPECT_NEAR(planes.u[2], 240, 2);
    EXPECT_NEAR(planes.v[2], 110, 2);
  }
}

TEST(FrameConversion, APictureSurvivesTheWayThroughEveryFormat) {
  const Bytes original = numbered_picture(160, 120, 77);
  // Both routes end in I420, the format of the original, so that the bytes can be compared.
  for (const auto& route : {std::array{kRgb32, kRgb24, kI420}, std::array{kRgb24, kRgb32, kI420}}) {
    PicRegion picture{kI420, original, 160, 120};
    for (PixelFormat format : route) {
      picture = {format, ConvertPicRegionFormat(&picture, format), 160, 120};
      ASSERT_EQ(picture.GetDataSize(), GetVideoFrameSize(160, 120, format));
    }
    EXPECT_GT(psnr_db(original, picture.data), 40);
  }
}

// An expected size of 0 means refused. A 4 by 3 picture may change between RGB formats but not to
// or from I420, as its height is odd. For -4 by -4 the product is positive and the byte count
// fits, so the signs must be checked; 65536 squared wraps to 0 in 32 bits.
TEST(FrameConversion, RefusesWhatWouldNotFit) {
  const struct {
    size_t bytes;
    int width, height;
    PixelFormat from, to;
    size_t expected;
  } cases[] = {
      {461'520, 641, 480, kI420, kRgb24, 923'040},
      {40, 5, 2, kRgb32, kI420, 15},
      {18, 4, 3, kI420, kI420, 18},
      {48, 4, 3, kRgb32, kRgb24, 36},
      {18, 4, 3, kI420, kRgb32, 0},
      {48, 4, 3, kRgb32, kI420, 0},
      {23, 4, 4, kI420, kRgb32, 0},
      {24, 0, 4, kI420, kRgb32, 0},
      {24, -4, -4, kI420, kRgb32, 0},
      {24, 4, 4, kI420, kOpaque, 0},
      {24, 4, 4, kOpaque, kOpaque, 0},
      {24, 4, 4, kI420, PixelFormat{9}, 0},
      {24, 65536, 65536, kRgb32, kI420, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConvertVideoFrameFormat(Bytes(c.bytes), c.width, c.height, c.from, c.to).size(),
              c.expected)
        << "case " << &c - cases;
  }
  EXPECT_TRUE(ConvertPicRegionFormat(nullptr, kI420).empty());
}

TEST(FrameConversion, ScalesWholePicturesOnly) {
  const Bytes picture = numbered_picture(320, 240, 1234);
  EXPECT_GT(psnr_db(scale_i420(picture, 320, 240, 160, 120), numbered_picture(160, 120, 1234)), 35);
  // An odd source size is accepted, whereas the odd target height of 121 below is refused.
  EXPECT_EQ(scale_i420(Bytes(33 * 33 * 3 / 2), 33, 33, 16, 16).size(), 384u);
  EXPECT_TRUE(scale_i420(picture, 320, 242, 160, 120).empty());
  EXPECT_TRUE(scale_i420(picture, 320, 240, 160, 121).empty());
  EXPECT_TRUE(scale_i420(picture, 1, 1, 160, 120).empty());
}

}  // namespace
}  // namespace plax::test
