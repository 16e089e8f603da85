// A camera source negotiating with scripted V4L2 drivers.
#include "sdk/device/video/video_capture.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "support/devices/scripted_camera.h"
#include "support/wait.h"

namespace plax {
namespace {

using test::fourcc;
using test::ScriptedCamera;

// Starts VideoCapture on scripted cameras and reads back what the negotiation left behind: layout
// and frame interval from the driver's side, size, rate and path from GetCaptureParam. A camera is
// plugged in before Start, which looks up the device and settles format and size. The
// takes_any_size flag decides whether the driver accepts a size it does not list or quietly
// changes it. Most tests pass an empty picture callback; the one about frames collects pictures
// under a mutex.
ScriptedCamera three_format_camera(bool takes_any_size) {
  return {.card = "Desk Cam",
          .formats = {{fourcc("BGR3"), 640, 480},
                      {fourcc("YUYV"), 1280, 720},
                      {fourcc("MJPG"), 1920, 1080}},
          .takes_any_size = takes_any_size};
}

// The defaults stand for no wish: a rate of 0 asks for none, and an empty path names no camera.
VideoInParam request(int width, int height, bool mjpg, int fps = 0, std::string path = "") {
  return {.path = std::move(path), .width = width, .height = height, .mjpg = mjpg, .fps = fps};
}

class VideoCaptureTest : public ::testing::Test {
 protected:
  std::shared_ptr<test::ScriptedCameras> cameras_ = std::make_shared<test::ScriptedCameras>();
};

TEST_F(VideoCaptureTest, NegotiatesTheNearestSizeAndForcesOneTheDriverTakes) {
  struct Case {
    bool takes_any_size;
    bool mjpg;
    const char* fourcc;
    int width, height;
  };
  // All three ask for 1920 x 1080. Without MJPEG the nearest format is YUYV at 1280 x 720; the
  // requested size is tried with it first, and the listed size is used when the driver does not
  // keep it.
  const Case cases[] = {
      {false, true, "MJPG", 1920, 1080},
      {true, false, "YUYV", 1920, 1080},  // the driver takes the size asked for
      {false, false, "YUYV", 1280, 720},  // the driver adjusts silently: a refusal
  };
  for (const Case& c : cases) {
    // Each pass plugs its camera at the same node, so it takes the place of the one before.
    cameras_->plug(three_format_camera(c.takes_any_size));
    VideoCapture camera(cameras_);
    ASSERT_TRUE(camera.Start(request(1920, 1080, c.mjpg), {}));
    const v4l2::PixelLayout layout = cameras_->layout("/dev/video0");
    EXPECT_EQ(layout.fourcc, fourcc(c.fourcc)) << c.fourcc;
    EXPECT_EQ(layout.width, c.width);
    EXPECT_EQ(layout.height, c.height);
    // These are the values in force, which differ from the request in the last case.
    const VideoCaptureParam in_force = camera.GetCaptureParam();
    EXPECT_EQ(in_force.width, c.width);
    EXPECT_EQ(in_force.height, c.height);
    EXPECT_EQ(in_force.path, "/dev/video0");  // an empty path takes the first camera
  }
}

TEST_F(VideoCaptureTest, FallsBackToTheCamerasFrameRate) {
  cameras_->plug(three_format_camera(false));
  VideoCapture fast(cameras_);
  // The camera does not do 60 frames a second, so the start goes through at its own 25 instead of
  // failing.
  ASSERT_TRUE(fast.Start(request(640, 480, true, 60), {}));
  EXPECT_EQ(fast.GetCaptureParam().fps, 25);
  EXPECT_EQ(cameras_->interval("/dev/video0").denominator, 25u);
  // The device is given up before a second capture starts on it.
  ASSERT_TRUE(fast.Stop());

  VideoCapture slow(cameras_);
  ASSERT_TRUE(slow.Start(request(640, 480, true, 15), {}));
  EXPECT_EQ(slow.GetCaptureParam().fps, 15);
  EXPECT_EQ(cameras_->interval("/dev/video0").denominator, 15u);
}

TEST_F(VideoCaptureTest, ACameraNamedByItsCardGetsNoFrameRate) {
  cameras_->plug(three_format_camera(false));
  VideoCapture camera(cameras_);
  // After the prefix comes the card name, which is how the camera is found. The requested 15 is
  // not applied here, so the driver's interval stays at 25.
  ASSERT_TRUE(camera.Start(request(640, 480, true, 15, "[virtual device]Desk Cam"), {}));
  EXPECT_EQ(camera.GetDeviceId(), "[virtual device]Desk Cam");
  EXPECT_EQ(cameras_->interval("/dev/video0").denominator, 25u);
}

TEST_F(VideoCaptureTest, HandsOnWholeFramesAndDropsShortOrCorruptOnes) {
  ScriptedCamera script{.formats = {{fourcc("YUYV"), 4, 2}}, .row_padding_bytes = 8};
  cameras_->plug(script);
  std::mutex mutex;
  std::vector<std::shared_ptr<const PicRegion>> pictures;
  // Declared after the mutex and the list, the camera is destroyed before them, so its callback
  // cannot reach dead objects.
  VideoCapture camera(cameras_);
  ASSERT_TRUE(camera.Start(request(4, 2, true), [&](const auto& picture) {
    const std::lock_guard lock(mutex);
    pictures.push_back(picture);
  }));
  EXPECT_TRUE(camera.IsStarted());
  const std::vector<uint8_t> whole((4 * 2 + 8) * 2, 0x80);
  // A frame can be refused at first, so sending is repeated until it is taken. The lambda returns
  // nothing, as ASSERT_TRUE requires.
  const auto send = [&](const std::vector<uint8_t>& bytes, bool damaged) {
    ASSERT_TRUE(
        test::wait_until([&] { return cameras_->send_frame("/dev/video0", bytes, damaged); }));
  };
  // A row is 16 bytes with padding. The pixels alone end at byte 24, so these 23 bytes are one too
  // few even if the last padding may be missing.
  send(std::vector<uint8_t>(whole.begin(), whole.end() - 9), false);
  send(whole, true);
  // The good frame goes last: once its picture has arrived, the two bad ones have had their turn,
  // and a count of one shows that they were dropped.
  send(whole, false);
  ASSERT_TRUE(test::wait_until([&] {
    const std::lock_guard lock(mutex);
    return !pictures.empty();
  }));
  // The list is read below without the lock, so the capture has to be stopped first.
  camera.Stop();
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0]->format, PixelFormat::kI420);
  EXPECT_EQ(pictures[0]->data.size(), 12u);
  EXPECT_GT(pictures[0]->time_ms, 0);
}

TEST_F(VideoCaptureTest, RunningItKeepsGoingForAStartWithoutSize) {
  cameras_->plug(three_format_camera(false));
  VideoCapture camera(cameras_);
  ASSERT_TRUE(camera.Start(request(640, 480, true), {}));
  // A size of 0 x 0 asks for no change, so the running capture keeps its 640 x 480.
  ASSERT_TRUE(camera.Start(request(0, 0, true), {}));
  EXPECT_EQ(camera.GetCaptureParam().width, 640);
  // Another size restarts it.
  ASSERT_TRUE(camera.Start(request(1280, 720, false), {}));
  EXPECT_EQ(cameras_->layout("/dev/video0").width, 1280);
  EXPECT_TRUE(camera.Stop());
  // Nothing is running any more, which the second stop reports with false.
  EXPECT_FALSE(camera.Stop());
}

TEST_F(VideoCaptureTest, FailsWithoutACameraOrAFormatItCanConvert) {
  VideoCapture none(cameras_);
  EXPECT_FALSE(none.Start(request(640, 480, true), {}));
  cameras_->plug({.formats = {{fourcc("NV12"), 640, 480}}});
  VideoCapture unusable(cameras_);
  EXPECT_FALSE(unusable.Start(request(640, 480, true), {}));
  EXPECT_FALSE(unusable.IsStarted());
  // A start that fails after opening the camera has to close it again.
  EXPECT_EQ(cameras_->open_descriptors(), 0);
  VideoCapture unknown(cameras_);
  EXPECT_FALSE(unknown.Start(request(640, 480, true, 0, "/dev/video7"), {}));
}

}  // namespace
}  // namespace plax
