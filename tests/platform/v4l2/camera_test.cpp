/*
 * Checks the listing of V4L2 capture nodes and the Camera class against scripted devices, so no
 * hardware is needed. Each test plugs nodes into a ScriptedCameras, then lists them or opens a
 * Camera on a path. Frames sent through the script reach the callback given to Run some time
 * later, so the tests poll for them. Descriptors are counted once listing, streaming or a refused
 * open is over, to show that none stays open.
 */
#include "platform/v4l2/camera.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/v4l2/capture_nodes.h"
#include "support/devices/scripted_camera.h"
#include "support/wait.h"

namespace plax::v4l2 {
namespace {

using test::fourcc;
using test::ScriptedCameras;
using ::testing::ElementsAre;
using ::testing::Field;

TEST(CaptureNodesTest, ListsStreamingNodesUnderTheirStableNamesInOrder) {
  ScriptedCameras cameras;
  cameras.plug({.node = "/dev/video2",
                .stable_link = "/dev/v4l/by-id/usb-Maker_Cam-video-index0",
                .card = "USB Cam",
                .formats = {{fourcc("YUYV"), 640, 480}}});
  cameras.plug(
      {.node = "/dev/video0", .card = "Built-in", .formats = {{fourcc("YUYV"), 640, 480}}});
  cameras.plug({.node = "/dev/video1", .card = "Built-in", .captures = false});

  const auto nodes = list_capture_nodes(cameras);
  // ElementsAre fixes the count too, so the node that does not capture must be missing. A node
  // without a stable link keeps its device path.
  EXPECT_THAT(nodes,
              ElementsAre(Field(&CaptureNode::path, "/dev/v4l/by-id/usb-Maker_Cam-video-index0"),
                          Field(&CaptureNode::path, "/dev/video0")));
  EXPECT_EQ(nodes[0].name, "USB Cam");
  EXPECT_EQ(nodes[0].node, "/dev/video2");
  EXPECT_EQ(cameras.open_descriptors(), 0);
}

class CameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cameras_->plug({.formats = {{fourcc("YUYV"), 640, 480},
                                {fourcc("YUYV"), 1280, 720},
                                {fourcc("MJPG"), 1920, 1080}},
                    .row_padding_bytes = 64});
  }

  // Shared because Camera::Open is handed it while the test goes on using it, even after the
  // camera is gone.
  std::shared_ptr<ScriptedCameras> cameras_ = std::make_shared<ScriptedCameras>();
};

TEST_F(CameraTest, ListsFormatsAndAnswersWithWhatTheDriverSettledOn) {
  auto camera = Camera::Open(cameras_, "/dev/video0");
  ASSERT_TRUE(camera);
  // Every call survives a signal that interrupts it.
  cameras_->interrupt_next(5);
  const auto formats = camera->formats();
  ASSERT_EQ(formats.size(), 3u);
  EXPECT_EQ(formats[2].fourcc, fourcc("MJPG"));
  EXPECT_EQ(formats[2].width, 1920);

  // No 1000x700 was plugged in: 1280x720 is 280 and 20 away from it, 640x480 is 360 and 220 away.
  const auto settled = camera->set_format(fourcc("YUYV"), 1000, 700);
  ASSERT_TRUE(settled);
  EXPECT_EQ(settled->width, 1280);
  EXPECT_EQ(settled->height, 720);
  // Two bytes a pixel plus the scripted padding: 2560 + 64 = 2624, so the width alone does not
  // give the length of a row.
  EXPECT_EQ(settled->bytes_per_line, 1280 * 2 + 64);

  const auto interval = camera->set_frame_interval({1, 60});
  ASSERT_TRUE(interval);
  EXPECT_EQ(interval->denominator, 30u);  // the driver's fastest
}

TEST_F(CameraTest, DeliversEachFrameWithTheBytesTheDriverFilledUntilTheDeviceGoes) {
  auto camera = Camera::Open(cameras_, "/dev/video0");
  ASSERT_TRUE(camera);
  std::mutex mutex;
  std::vector<std::pair<size_t, bool>> frames;
  ASSERT_TRUE(camera->Run([&](const Frame& frame) {
    const std::lock_guard lock(mutex);
    frames.emplace_back(frame.bytes.size(), frame.damaged);
    EXPECT_EQ(frame.layout.width, 640);
  }));
  // More frames than buffers: each buffer goes back to the driver after its delivery.
  for (int i = 0; i < 10; ++i) {
    const bool damaged = i == 3;
    // Retried until the script accepts the frame. Each length is different, so frame 3 must arrive
    // as 1003 bytes.
    ASSERT_TRUE(test::wait_until([&] {
      return cameras_->send_frame("/dev/video0", std::vector<uint8_t>(1000 + i), damaged);
    }));
    ASSERT_TRUE(test::wait_until([&] {
      const std::lock_guard lock(mutex);
      return frames.size() == size_t(i) + 1;
    }));
  }
  EXPECT_EQ(frames[3], std::make_pair(size_t{1003}, true));
  EXPECT_EQ(frames[9], std::make_pair(size_t{1009}, false));

  cameras_->unplug("/dev/video0");
  // The loss ends the stream without a call to Stop, but not at once, hence the wait.
  EXPECT_TRUE(test::wait_until([&] { return !camera->streaming(); }));
  camera.reset();
  EXPECT_EQ(cameras_->open_descriptors(), 0);
}

TEST_F(CameraTest, StopEndsTheStreamAndRunStartsItAgain) {
  auto camera = Camera::Open(cameras_, "/dev/video0");
  ASSERT_TRUE(camera);
  std::atomic<int> frames = 0;
  ASSERT_TRUE(camera->Run([&](const Frame&) { ++frames; }));
  camera->Stop();
  // Checked without waiting: the stream must be off by the time Stop returns.
  EXPECT_FALSE(cameras_->streaming("/dev/video0"));
  EXPECT_FALSE(cameras_->send_frame("/dev/video0", std::vector<uint8_t>(10)));

  ASSERT_TRUE(camera->Run([&](const Frame&) { ++frames; }));
  EXPECT_TRUE(cameras_->send_frame("/dev/video0", std::vector<uint8_t>(10)));
  // Exactly 1 shows that the frame refused while stopped was not kept for the new run.
  EXPECT_TRUE(test::wait_until([&] { return frames == 1; }));
}

TEST(CameraOpenTest, RefusesNodesThatCannotStreamVideo) {
  const auto cameras = std::make_shared<ScriptedCameras>();
  cameras->plug({.node = "/dev/video1", .captures = false});
  EXPECT_FALSE(Camera::Open(cameras, "/dev/video1"));
  // Nothing was plugged in at this path, and opening it fails just as for a node that cannot
  // capture.
  EXPECT_FALSE(Camera::Open(cameras, "/dev/video9"));
  EXPECT_EQ(cameras->open_descriptors(), 0);
}

}  // namespace
}  // namespace plax::v4l2
