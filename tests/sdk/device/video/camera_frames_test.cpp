// Choosing a camera's format and turning its frames into pictures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk/device/video/camera_formats.h"
#include "sdk/device/video/camera_frame_conversion.h"
#include "support/devices/scripted_camera.h"

namespace plax {
namespace {

using test::fourcc;

// Checks two steps on plain data, with no device involved: picking an index from a list of capture
// formats for a requested size, and converting the raw bytes of one frame. The conversion tests
// wrap a byte vector and its layout with frame_of, then pass the frame and a time in milliseconds
// to picture_from_camera_frame. YUYV and MJPEG come back as I420 and the two RGB formats as
// bottom-up RGB, while input that does not fit its layout gives an empty result. The JPEG constant
// is the only data the tests share, and its corrupt variant is made from a copy.
TEST(CaptureFormatChoiceTest, TakesTheNearestAreaUnderTheMjpegRule) {
  // The order of this list matters, because the expected values below are indices into it.
  const std::vector<v4l2::CaptureFormat> formats = {{fourcc("BGR3"), 640, 480},
                                                    {fourcc("YUYV"), 1280, 720},
                                                    {fourcc("MJPG"), 1920, 1080},
                                                    {fourcc("NV12"), 1920, 1080},
                                                    {fourcc("YUYV"), 8, 8}};
  struct Case {
    int width, height;
    bool mjpg;
    size_t expected;
  };
  // In the second row the target is 2073600 pixels: YUYV at 921600 is nearer than BGR3 at 307200,
  // and NV12 is passed over although its area matches exactly. In the last row 8 x 8 would be only
  // 36 pixels away from the target of 100, yet index 0 wins.
  const Case cases[] = {
      {1920, 1080, true, 2},   // MJPEG for a size above 640 x 480
      {1920, 1080, false, 1},  // without it, the nearest uncompressed one
      {640, 480, true, 0},     // MJPEG never for 640 x 480 or less
      {10, 10, true, 0},       // formats under 100 pixels are left out
  };
  for (const Case& c : cases) {
    // The last argument is the target area. Widening the width first makes the product a 64-bit
    // one.
    EXPECT_EQ(
        choose_capture_format(formats, c.width, c.height, c.mjpg, int64_t{c.width} * c.height),
        c.expected)
        << c.width << "x" << c.height << " mjpg " << c.mjpg;
  }
  // Of two formats at the same distance, the first listed stays.
  const std::vector<v4l2::CaptureFormat> tied = {{fourcc("YUYV"), 640, 360},
                                                 {fourcc("BGR3"), 640, 600}};
  // The areas are 230400 and 384000, each 76800 away from the target of 307200, so only list order
  // can decide.
  EXPECT_EQ(choose_capture_format(tied, 640, 480, true, 640 * 480), 0u);
  // A list with nothing but NV12 gives no choice at all, even at the exact size asked for.
  EXPECT_FALSE(choose_capture_format({{fourcc("NV12"), 640, 480}}, 640, 480, true, 640 * 480));
  // The first letter of a fourcc sits in the lowest byte, so N, V, 1, 2 (4E, 56, 31, 32) print in
  // reverse as 3231564E.
  EXPECT_EQ(camera_pixels_name(fourcc("NV12")), "unknown 0x3231564E");
}

// The layout's image_bytes is the vector's real size, so a test describes a short frame just by
// passing a shorter vector.
v4l2::Frame frame_of(const std::vector<uint8_t>& bytes, std::string_view code, int width,
                     int height, int bytes_per_line) {
  return {.bytes = bytes,
          .layout = {.fourcc = fourcc(code),
                     .width = width,
                     .height = height,
                     .bytes_per_line = bytes_per_line,
                     .image_bytes = bytes.size()}};
}

TEST(CameraFrameConversionTest, YuyvWithPaddedRowsBecomesI420OfTheSameColour) {
  // A row is 8 bytes of pixels and 6 of padding, 14 in all, so the frame takes 28 bytes.
  constexpr int kWidth = 4, kHeight = 2, kStride = kWidth * 2 + 6;
  std::vector<uint8_t> bytes(kStride * kHeight, 0xEE);  // the padding must not leak in
  for (int row = 0; row < kHeight; ++row) {
    // Four bytes carry two pixels that share one U and one V, hence two groups for a row of four
    // pixels.
    for (int pair = 0; pair < kWidth / 2; ++pair) {
      uint8_t* p = &bytes[row * kStride + pair * 4];
      p[0] = 81, p[1] = 90, p[2] = 82, p[3] = 240;  // red: Y U Y V
    }
  }
  const auto picture =
      picture_from_camera_frame(frame_of(bytes, "YUYV", kWidth, kHeight, kStride), 5);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->format, PixelFormat::kI420);
  EXPECT_EQ(picture->time_ms, 5);
  // The order is eight Y, two U, two V. The alternating 81 and 82 would expose swapped luma, and
  // since both rows carry the same chroma, averaging them or taking one gives the same values.
  EXPECT_THAT(picture->data,
              ::testing::ElementsAre(81, 82, 81, 82, 81, 82, 81, 82, 90, 90, 240, 240));
}

TEST(CameraFrameConversionTest, RgbRowsArePackedAndStoredBottomRowFirst) {
  constexpr int kWidth = 2, kHeight = 3;
  for (const auto& [code, pixel_bytes, format] :
       {std::tuple{"BGR3", 3, PixelFormat::kRgb24}, std::tuple{"XR24", 4, PixelFormat::kRgb32}}) {
    // The stride is 10 bytes for BGR3 and 12 for XR24, of which the last 4 are padding.
    const int stride = kWidth * pixel_bytes + 4;
    std::vector<uint8_t> bytes(stride * kHeight, 0xEE);
    for (int row = 0; row < kHeight; ++row) {
      // Rows hold 0 to 7, 10 to 17 and 20 to 27 at most, so a value names its row and column and
      // cannot be mistaken for the 0xEE padding.
      for (int i = 0; i < kWidth * pixel_bytes; ++i)
        bytes[row * stride + i] = uint8_t(row * 10 + i);
    }
    const v4l2::Frame frame = frame_of(bytes, code, kWidth, kHeight, stride);
    const auto picture = picture_from_camera_frame(frame, 0);
    ASSERT_TRUE(picture) << code;
    EXPECT_EQ(picture->format, format);
    const size_t row_bytes = size_t(kWidth) * pixel_bytes;
    // Without padding this is 18 bytes for BGR3 and 24 for XR24.
    ASSERT_EQ(picture->data.size(), row_bytes * kHeight);
    // The camera's top row (row 0) is the picture's last row in memory.
    EXPECT_EQ(picture->data[0], 20) << code;
    EXPECT_EQ(picture->data[row_bytes * 2], 0) << code;
    // The last byte of the packed row is 5 for BGR3 and 7 for XR24; a row copied with the wrong
    // length or offset would show another value here.
    EXPECT_EQ(picture->data[row_bytes * 2 + row_bytes - 1], row_bytes - 1) << code;
  }
}

// A 16 x 16 JPEG of one colour: red 0x30, green 0x60, blue 0xC0.
const std::vector<uint8_t> kJpeg = {
    0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x02, 0x00, 0x00, 0x01,
    0x00, 0x01, 0x00, 0x00, 0xff, 0xfe, 0x00, 0x10, 0x4c, 0x61, 0x76, 0x63, 0x35, 0x39, 0x2e, 0x33,
    0x37, 0x2e, 0x31, 0x30, 0x30, 0x00, 0xff, 0xdb, 0x00, 0x43, 0x00, 0x08, 0x04, 0x04, 0x04, 0x04,
    0x04, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06,
    0x06, 0x06, 0x06, 0x06, 0x07, 0x07, 0x07, 0x08, 0x08, 0x08, 0x07, 0x07, 0x07, 0x06, 0x06, 0x07,
    0x07, 0x08, 0x08, 0x08, 0x08, 0x09, 0x09, 0x09, 0x08, 0x08, 0x08, 0x08, 0x09, 0x09, 0x0a, 0x0a,
    0x0a, 0x0c, 0x0c, 0x0b, 0x0b, 0x0e, 0x0e, 0x0e, 0x11, 0x11, 0x14, 0xff, 0xc4, 0x00, 0x4b, 0x00,
    0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x06, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x06, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xc0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00,
    0x10, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00, 0xff, 0xda, 0x00, 0x0c, 0x03,
    0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3f, 0x00, 0x9c, 0x00, 0xe0, 0x7d, 0xff, 0xd9};

TEST(CameraFrameConversionTest, MjpegIsDecodedToI420) {
  // Compressed data has no rows in memory, so the line length is given as 0.
  const auto picture = picture_from_camera_frame(frame_of(kJpeg, "MJPG", 16, 16, 0), 0);
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->data.size(), 16u * 16 * 3 / 2);
  // JPEG's full-range YCbCr of (0x30, 0x60, 0xC0): Y 93, U 184, V 96, within the codec's rounding.
  EXPECT_NEAR(picture->data[0], 93, 3);
  // The Y plane fills the first 256 bytes, U the next 64 and V the last 64, which puts the first V
  // at 320.
  EXPECT_NEAR(picture->data[256], 184, 3);
  EXPECT_NEAR(picture->data[256 + 64], 96, 3);
}

TEST(CameraFrameConversionTest, DropsFramesThatCannotBeTrusted) {
  // These 128 bytes are exactly one 16 x 4 YUYV frame with a stride of 32, so most cases below
  // spoil a single property of a valid frame.
  const std::vector<uint8_t> yuyv(16 * 4 * 2, 0x80);
  std::vector<uint8_t> corrupt_jpeg = kJpeg;
  // The data still begins like a JPEG but breaks off long before its end.
  corrupt_jpeg.resize(40);
  struct Case {
    const char* name;
    v4l2::Frame frame;
  };
  // A YUYV row of 16 pixels needs 32 bytes, so a stride of 30 is too small. Height 3 has enough
  // bytes, but I420 halves the chroma rows and needs an even number. The intact JPEG fails because
  // it decodes to 16 x 16 while the layout says 32 x 32.
  const Case cases[] = {
      {"short YUYV",
       frame_of(std::vector<uint8_t>(yuyv.begin(), yuyv.end() - 1), "YUYV", 16, 4, 32)},
      {"rows wider than their stride", frame_of(yuyv, "YUYV", 16, 4, 30)},
      {"odd height to I420", frame_of(yuyv, "YUYV", 16, 3, 32)},
      {"zero width", frame_of(yuyv, "YUYV", 0, 4, 32)},
      {"negative height", frame_of(yuyv, "YUYV", 16, -4, 32)},
      {"short RGB", frame_of(std::vector<uint8_t>(10), "BGR3", 4, 4, 12)},
      {"corrupt MJPEG", frame_of(corrupt_jpeg, "MJPG", 16, 16, 0)},
      {"MJPEG of another size", frame_of(kJpeg, "MJPG", 32, 32, 0)},
      {"unknown format", frame_of(yuyv, "NV12", 16, 4, 16)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(picture_from_camera_frame(c.frame, 0)) << c.name;
  }
}

}  // namespace
}  // namespace plax
