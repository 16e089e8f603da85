// The video device manager over scripted cameras and cards, with its real threads.
#include "sdk/device/video/video_devices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "sdk/cloud/event_track.h"
#include "support/devices/scripted_camera.h"
#include "support/devices/scripted_card.h"
#include "support/wait.h"

namespace plax {
namespace {

using test::fourcc;
using ::testing::ElementsAre;
using ::testing::Pair;

// Runs the video device manager with scripted hardware and records what leaves it: pictures for
// the call and the live side, pictures for the data callback, start answers and status reports.
// Init hands over the callbacks, cameras, cards and check period; StartDevice then answers through
// a callback, so the tests wait for results instead of reading them at once. A periodic check
// notices unplugged or silent cameras and restarts or ends the main one. Two locks guard the
// records, one in Application and one in the fixture, because callbacks arrive on other threads.
constexpr char kFirst[] = "/dev/video0";
constexpr char kSecond[] = "/dev/video1";

// The only format is YUYV at 640 x 480, so every start on such a camera ends up there whatever it
// asks for. The card name contains the node, which tells the cameras apart in a listing.
test::ScriptedCamera camera_at(const std::string& node) {
  return {.node = node, .card = "Cam " + node, .formats = {{fourcc("YUYV"), 640, 480}}};
}

// What the application hears, from any thread.
struct Application {
  // Guards the three lists below, which callbacks fill while the test reads them.
  std::mutex mutex;
  std::vector<bool> start_results;
  // Each entry is a status number and the path that came with it; the number can combine several
  // bits.
  std::vector<std::pair<int, std::string>> statuses;
  struct Data {
    std::string json;
    uint32_t size, width, height;
  };
  std::vector<Data> data;

  // The interface takes plain function pointers, so the object travels as a const void pointer.
  // Casting the const away is allowed because the Application behind it is not a const object.
  static void on_start(int type, bool result, const char*, const void* self) {
    auto* app = static_cast<Application*>(const_cast<void*>(self));
    EXPECT_EQ(type, PLAX_DEVICE_CAMERA);
    const std::lock_guard lock(app->mutex);
    app->start_results.push_back(result);
  }
  static void on_status(int, int status, const char* path, const char*, const void* self) {
    auto* app = static_cast<Application*>(const_cast<void*>(self));
    const std::lock_guard lock(app->mutex);
    app->statuses.emplace_back(status, path);
  }
  // Keeps the description and the sizes but not the pixels, which the tests that use this callback
  // do not need.
  static void on_data(uint64_t, const char*, uint32_t size, uint32_t width, uint32_t height,
                      const char* json, const void* self) {
    auto* app = static_cast<Application*>(const_cast<void*>(self));
    const std::lock_guard lock(app->mutex);
    app->data.push_back({json, size, width, height});
  }

  // The reply carries a pointer to this object, so the object has to outlive every answer still on
  // its way.
  DeviceStartReply reply() { return {&Application::on_start, this}; }
  // The count covers all answers since the list was last empty, not new ones, so a test's later
  // waits ask for higher numbers.
  bool wait_starts(size_t count) {
    return test::wait_until([&] {
      const std::lock_guard lock(mutex);
      return start_results.size() >= count;
    });
  }
  bool wait_statuses(size_t count) {
    return test::wait_until([&] {
      const std::lock_guard lock(mutex);
      return statuses.size() >= count;
    });
  }
  // Returns a copy, so matchers can work on it without holding the lock.
  std::vector<std::pair<int, std::string>> status_list() {
    const std::lock_guard lock(mutex);
    return statuses;
  }
};

// Feeds every streaming camera a frame every few milliseconds while it lives.
class FramePump {
 public:
  FramePump(test::ScriptedCameras& cameras, std::vector<std::string> nodes)
      : thread_([this, &cameras, nodes = std::move(nodes)] {
          // One unpadded YUYV frame of 640 x 480, the format that camera_at offers; other formats
          // would need another buffer.
          const std::vector<uint8_t> frame(640 * 480 * 2, 0x80);
          while (!stop_) {
            // The result is ignored, so a node that is not streaming, or is already unplugged, is
            // simply tried again in the next round.
            for (const auto& node : nodes) cameras.send_frame(node, frame);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  // The thread has to be joined before it is destroyed, otherwise the program terminates. It
  // leaves its loop after the current round.
  ~FramePump() {
    stop_ = true;
    thread_.join();
  }

 private:
  // This has to stand before thread_: members are initialised in declaration order, and the new
  // thread reads the flag at once.
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

class VideoDevicesTest : public ::testing::Test {
 protected:
  // With the default period of one hour no periodic check gets in the way; tests about the check
  // pass some milliseconds instead.
  void init(std::chrono::milliseconds check_period = std::chrono::hours(1)) {
    devices_->Init({.call_video =
                        [this](const std::shared_ptr<const PicRegion>&, bool custom) {
                          // The return value tells the manager whether the call took the picture,
                          // which the last test depends on.
                          const std::lock_guard lock(mutex_);
                          ++call_pictures_[custom];
                          return call_takes_pictures_;
                        },
                    .live_video =
                        [this](const std::string& id, const std::shared_ptr<const PicRegion>&) {
                          const std::lock_guard lock(mutex_);
                          ++live_pictures_[id];
                        },
                    .cameras = cameras_,
                    .capture_cards = cards_,
                    .check_period = check_period});
  }

  // The callbacks use the mutex and the maps, which are declared after devices_ and so destroyed
  // before it. Cleaning up here ends the callbacks while those members still exist.
  void TearDown() override { devices_->Cleanup(); }

  // Looking up a missing key adds it with 0, so a source that never delivered reads as no
  // pictures.
  int call_pictures(bool custom) {
    const std::lock_guard lock(mutex_);
    return call_pictures_[custom];
  }
  int live_pictures(const std::string& id) {
    const std::lock_guard lock(mutex_);
    return live_pictures_[id];
  }

  const std::shared_ptr<test::ScriptedCameras> cameras_ = std::make_shared<test::ScriptedCameras>();
  const std::shared_ptr<test::ScriptedCardDriver> cards_ =
      std::make_shared<test::ScriptedCardDriver>();
  const std::shared_ptr<VideoDevices> devices_ = std::make_shared<VideoDevices>();
  Application app_;

  std::mutex mutex_;
  // Read by the call_video callback under mutex_, so a test changes it only while holding that
  // lock.
  bool call_takes_pictures_ = true;
  // The key is the callback's custom flag: false for captured pictures, true for those the
  // application pushes.
  std::map<bool, int> call_pictures_;
  std::map<std::string, int> live_pictures_;
};

TEST_F(VideoDevicesTest, ListsCamerasThenCards) {
  // The second node is plugged in first, so the order below comes from the listing and not from
  // plugging.
  cameras_->plug(camera_at(kSecond));
  cameras_->plug(camera_at(kFirst));
  cards_->plug(std::make_shared<test::ScriptedCard>(test::CardScript{}));
  init();
  const DeviceList devices = devices_->EnumVideoDevices();
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].path, kFirst);
  EXPECT_EQ(devices[0].name, "Cam /dev/video0");
  EXPECT_EQ(devices[1].path, kSecond);
  EXPECT_EQ(devices[2].path, "7_Scripted Card");
  EXPECT_TRUE(devices[2].is_decklink);
}

TEST_F(VideoDevicesTest, StartsAndEndsTheMainCameraWithItsReports) {
  cameras_->plug(camera_at(kFirst));
  init();
  devices_->AddDeviceStatusCallback(&Application::on_status, &app_);
  // The empty path selects the first camera, which is why the next call, naming that camera, finds
  // it running.
  devices_->StartDevice(kMainCameraId, "", 15, "", app_.reply());
  devices_->StartDevice(kMainCameraId, kFirst, 15, "", app_.reply());  // runs already
  ASSERT_TRUE(app_.wait_starts(2));
  EXPECT_THAT(app_.start_results, ElementsAre(true, true));
  EXPECT_TRUE(cameras_->streaming(kFirst));

  // Ending an unknown id adds no status; an extra entry would show up in the exact list below.
  devices_->EndDevice("never started");
  devices_->EndDevice(kMainCameraId);
  ASSERT_TRUE(app_.wait_statuses(2));
  // The second start adds no report either. Status 8 is a start and carries the path, 16 is an end
  // and carries none.
  EXPECT_THAT(app_.status_list(), ElementsAre(Pair(8, kFirst), Pair(16, "")));
  EXPECT_FALSE(cameras_->streaming(kFirst));

  // A failed start answers false and reports nothing new for a camera that was not running.
  devices_->StartDevice(kMainCameraId, "/dev/video5", 15, "", app_.reply());
  // Two answers are already in the list, so the new one is the third.
  ASSERT_TRUE(app_.wait_starts(3));
  EXPECT_FALSE(app_.start_results[2]);
}

TEST_F(VideoDevicesTest, MainAndFurtherCamerasRunTogether) {
  cameras_->plug(camera_at(kFirst));
  cameras_->plug(camera_at(kSecond));
  init();
  // Subtype 3 asks for pictures as captured, so nothing is converted before the callback.
  devices_->SetVideoDataCb(R"({"subtype":3})", &Application::on_data, &app_);
  devices_->StartDevice(kMainCameraId, kFirst, 0, R"({"width":640,"height":480})", app_.reply());
  devices_->StartDevice("extra", kSecond, 0, "", app_.reply());
  ASSERT_TRUE(app_.wait_starts(2));
  FramePump pump(*cameras_, {kFirst, kSecond});
  // Waiting for several pictures from each camera shows that both keep running, not just that both
  // started.
  ASSERT_TRUE(test::wait_until(
      [&] { return live_pictures("extra") >= 3 && live_pictures(kMainCameraId) >= 3; }));
  EXPECT_GE(call_pictures(false), 1);  // the main camera's only
  // If the extra camera fed the call as well, the call's count would tend to run past the main
  // camera's own.
  EXPECT_LE(call_pictures(false), live_pictures(kMainCameraId));

  // Held to the end of the test. Locals are destroyed in reverse order, so the lock is released
  // before the pump joins its thread.
  const std::lock_guard lock(app_.mutex);
  ASSERT_FALSE(app_.data.empty());
  bool saw_extra = false;
  for (const auto& data : app_.data) {
    // The description names the real format: the callback asked for 3, as captured, and the I420
    // pictures are labelled 2.
    saw_extra |= data.json == "{\"id\":\"extra\",\"subtype\":2}\n";
    EXPECT_EQ(data.size, 640u * 480 * 3 / 2);  // as captured: I420
  }
  EXPECT_TRUE(saw_extra);
}

TEST_F(VideoDevicesTest, ConvertsPicturesForTheDataCallback) {
  cameras_->plug(camera_at(kFirst));
  init();
  devices_->SetVideoDataCb("", &Application::on_data, &app_);  // RGB32 by default
  devices_->StartDevice(kMainCameraId, kFirst, 0, "", app_.reply());
  ASSERT_TRUE(app_.wait_starts(1));
  FramePump pump(*cameras_, {kFirst});
  ASSERT_TRUE(test::wait_until([&] {
    const std::lock_guard lock(app_.mutex);
    return !app_.data.empty();
  }));
  const std::lock_guard lock(app_.mutex);
  EXPECT_EQ(app_.data[0].json, "{\"id\":\"_plax_device_main_0_video_id_\",\"subtype\":0}\n");
  // Four bytes for each pixel give 1228800, against 460800 for the captured I420.
  EXPECT_EQ(app_.data[0].size, 640u * 480 * 4);
  EXPECT_EQ(app_.data[0].width, 640u);
}

// 16 x 8 pictures whose top half is red and bottom half blue, as the cameras send them.
std::vector<uint8_t> red_over_blue_yuyv() {
  std::vector<uint8_t> frame;
  for (int row = 0; row < 8; ++row) {
    const bool red = row < 4;
    for (int pair = 0; pair < 8; ++pair) {
      // Red is Y 81, U 90, V 240 and blue is Y 41, U 240, V 110, in video-range values. One pass
      // writes Y U Y V for two pixels, so eight passes fill a row of 16.
      const uint8_t y = red ? 81 : 41;
      frame.insert(frame.end(), {y, uint8_t(red ? 90 : 240), y, uint8_t(red ? 240 : 110)});
    }
  }
  return frame;
}

std::vector<uint8_t> red_over_blue_bgr() {
  std::vector<uint8_t> frame;
  for (int row = 0; row < 8; ++row) {
    // Pixels are written one by one as blue, green, red, so 0, 0, 255 is red; the frame takes 16 x
    // 8 x 3 = 384 bytes.
    for (int pixel = 0; pixel < 16; ++pixel) {
      frame.insert(frame.end(), row < 4 ? std::initializer_list<uint8_t>{0, 0, 255}
                                        : std::initializer_list<uint8_t>{255, 0, 0});
    }
  }
  return frame;
}

TEST_F(VideoDevicesTest, PicturesArriveInTheirColoursTheRightWayUp) {
  struct Case {
    const char* fourcc;
    std::vector<uint8_t> frame;
    const char* json;
    int pixel_bytes;
  };
  const Case cases[] = {{"YUYV", red_over_blue_yuyv(), R"({"subtype":0})", 4},  // converted
                        {"BGR3", red_over_blue_bgr(), R"({"subtype":3})", 3}};  // as captured
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fourcc);
    cameras_->plug({.formats = {{fourcc(c.fourcc), 16, 8}}});
    // Init runs once in each pass, which works because the pass ends with Cleanup.
    init();
    // The data callback runs on the capture's own thread, after the picture is counted.
    struct FirstPicture {
      std::mutex mutex;
      std::vector<uint8_t> bytes;
    } first_picture;
    // A lambda without captures converts to a function pointer; its state comes in through the
    // last argument.
    devices_->SetVideoDataCb(
        c.json,
        [](uint64_t, const char* data, uint32_t size, uint32_t, uint32_t, const char*,
           const void* out) {
          auto* first = static_cast<FirstPicture*>(const_cast<void*>(out));
          const std::lock_guard lock(first->mutex);
          // Only the first picture is kept, so later frames cannot change the bytes while they are
          // awaited.
          if (first->bytes.empty()) first->bytes.assign(data, data + size);
        },
        &first_picture);
    devices_->StartDevice(kMainCameraId, kFirst, 0, R"({"width":16,"height":8})", app_.reply());
    ASSERT_TRUE(app_.wait_starts(1));
    ASSERT_TRUE(test::wait_until([&] {
      // The frame is sent again on every poll, since a camera that is not ready yet may not take
      // it.
      cameras_->send_frame(kFirst, c.frame);
      // This count carries over from the first pass, so in the second it is the stored bytes that
      // end the wait.
      if (live_pictures(kMainCameraId) == 0) return false;
      const std::lock_guard lock(first_picture.mutex);
      return !first_picture.bytes.empty();
    }));
    // Ending the device and cleaning up come before the bytes are read without the lock, and
    // before first_picture, which the callback points to, goes out of scope.
    devices_->EndDevice(kMainCameraId);
    devices_->Cleanup();
    // Without this the next pass would find the old answer and not wait for its own start.
    app_.start_results.clear();
    const std::vector<uint8_t>& picture = first_picture.bytes;
    ASSERT_EQ(picture.size(), size_t(16) * 8 * c.pixel_bytes);
    // RGB is stored bottom row first: blue, then red. Bytes are blue, green, red.
    const uint8_t* first = picture.data();
    // The start of the last pixel: offset 508 of 512 for RGB32, 381 of 384 for RGB24. It belongs
    // to the top row of the scene, hence red.
    const uint8_t* last = picture.data() + picture.size() - c.pixel_bytes;
    // The limits are loose because a conversion from YUV does not hit 255 and 0 exactly.
    EXPECT_GT(first[0], 200);
    EXPECT_LT(first[2], 60);
    EXPECT_LT(last[0], 60);
    EXPECT_GT(last[2], 200);
  }
}

TEST_F(VideoDevicesTest, UnpluggingMovesTheMainCameraToTheFirstListedOne) {
  cameras_->plug(camera_at(kFirst));
  cameras_->plug(camera_at(kSecond));
  init(std::chrono::milliseconds(100));
  devices_->AddDeviceStatusCallback(&Application::on_status, &app_);
  // Both cameras are kept supplied, so the check cannot mistake the surviving one for a silent
  // camera and add a restart of its own.
  FramePump pump(*cameras_, {kFirst, kSecond});
  devices_->StartDevice(kMainCameraId, kSecond, 0, "", app_.reply());
  // The camera has to be running before it is pulled, otherwise the check would have nothing to
  // move.
  ASSERT_TRUE(app_.wait_statuses(1));
  cameras_->unplug(kSecond);
  // The third report is a sum: 1 for the changed list, 2 for the lost device and 4 for the restart
  // make 7, with the path of the new camera.
  ASSERT_TRUE(app_.wait_statuses(3));
  // The restart reports that a camera started; the check: list changed, device gone, restarted.
  EXPECT_THAT(app_.status_list(), ElementsAre(Pair(8, kSecond), Pair(8, kFirst), Pair(7, kFirst)));
  EXPECT_TRUE(cameras_->streaming(kFirst));
}

TEST_F(VideoDevicesTest, UnpluggingTheLastCameraEndsTheMainCamera) {
  cameras_->plug(camera_at(kFirst));
  init(std::chrono::milliseconds(100));
  devices_->AddDeviceStatusCallback(&Application::on_status, &app_);
  FramePump pump(*cameras_, {kFirst});
  devices_->StartDevice(kMainCameraId, kFirst, 0, "", app_.reply());
  ASSERT_TRUE(app_.wait_statuses(1));
  cameras_->unplug(kFirst);
  ASSERT_TRUE(app_.wait_statuses(2));
  // 19 is 1 + 2 + 16: list changed, device gone, camera ended. No restart bit is set and the path
  // is empty, because there was nothing to move to.
  EXPECT_THAT(app_.status_list(), ElementsAre(Pair(8, kFirst), Pair(19, "")));
}

TEST_F(VideoDevicesTest, AFailedRestartReportsTheEndAndNoRestart) {
  cameras_->plug(camera_at(kFirst));
  cameras_->plug(camera_at(kSecond));
  init(std::chrono::milliseconds(100));
  devices_->AddDeviceStatusCallback(&Application::on_status, &app_);
  FramePump pump(*cameras_, {kFirst, kSecond});
  devices_->StartDevice(kMainCameraId, kSecond, 0, "", app_.reply());
  ASSERT_TRUE(app_.wait_statuses(1));
  // The camera that is left offers nothing that can be converted.
  cameras_->plug({.node = kFirst, .formats = {{fourcc("NV12"), 640, 480}}});
  // The unusable camera is in place before the running one goes, so the check that notices the
  // loss can only fall back on it.
  cameras_->unplug(kSecond);
  ASSERT_TRUE(app_.wait_statuses(2));
  // The failed attempt adds no second 8, and the sum has 16 in place of the 4 that a successful
  // restart would bring.
  EXPECT_THAT(app_.status_list(), ElementsAre(Pair(8, kSecond), Pair(1 | 2 | 16, "")));
}

TEST_F(VideoDevicesTest, AMainCameraWithoutFramesIsRestartedByTheSecondCheck) {
  cameras_->plug(camera_at(kFirst));
  init(std::chrono::milliseconds(100));
  devices_->AddDeviceStatusCallback(&Application::on_status, &app_);
  // No pump runs here, so the camera streams without ever delivering a frame.
  devices_->StartDevice(kMainCameraId, kFirst, 0, "", app_.reply());
  ASSERT_TRUE(app_.wait_statuses(3));
  auto statuses = app_.status_list();
  // The camera stays silent, so later checks can add more restarts; only the first three reports
  // are compared.
  statuses.resize(3);
  // The restart bit 4 stands alone, since the list did not change and the device is still there.
  EXPECT_THAT(statuses, ElementsAre(Pair(8, kFirst), Pair(8, kFirst), Pair(4, kFirst)));
  devices_->RemoveDeviceStatusCallback();
}

TEST_F(VideoDevicesTest, ACardFeedsTheCallAndTheCheckLeavesIt) {
  cameras_->plug(camera_at(kFirst));
  const auto card = std::make_shared<test::ScriptedCard>(test::CardScript{});
  cards_->plug(card);
  init(std::chrono::milliseconds(50));
  devices_->AddDeviceStatusCallback(&Application::on_status, &app_);
  // The is_dicklink key makes the manager take the path as a card id instead of a camera node.
  devices_->StartDevice(kMainCameraId, "7_Scripted Card", 0, R"({"is_dicklink":true})",
                        app_.reply());
  ASSERT_TRUE(app_.wait_starts(1));
  EXPECT_TRUE(app_.start_results[0]);
  const std::vector<uint8_t> bytes(8 * 4 * 4);
  const decklink::VideoFrame frame{bytes, 8, 4, decklink::kPixelFormatBgra};
  ASSERT_TRUE(card->send(&frame, nullptr));
  // The picture reaches the call before send returns, so no wait is needed.
  EXPECT_EQ(call_pictures(false), 1);

  // Several checks pass; the card is neither replaced by the camera nor reported. A check is done
  // once the next one lists the cameras, on the same thread.
  const int listings = cameras_->listings();
  // Four further listings mean that at least three whole checks have run from start to end.
  ASSERT_TRUE(test::wait_until([&] { return cameras_->listings() >= listings + 4; }));
  EXPECT_TRUE(card->streams_running());
  EXPECT_FALSE(cameras_->streaming(kFirst));
  // The list is empty altogether, so not even the start of the card was reported, unlike that of a
  // camera.
  EXPECT_TRUE(app_.status_list().empty());

  // The audio side of the same card is the same stream.
  const auto microphone = devices_->capture_card_audio().find("7_Scripted Card");
  ASSERT_TRUE(microphone);
  EXPECT_TRUE(microphone->Start("", [](auto, int, int) {}));
  // The count is still one: the microphone joined the running stream instead of starting another.
  EXPECT_EQ(card->stream_starts(), 1);
  microphone->Stop();
  // A camera's path has no audio side, so the lookup comes back empty.
  EXPECT_FALSE(devices_->capture_card_audio().find("/dev/video0"));

  // A card id that no card has fails without anything to stop.
  devices_->StartDevice("extra", "8_Gone", 0, R"({"is_dicklink":true})", app_.reply());
  ASSERT_TRUE(app_.wait_starts(2));
  EXPECT_FALSE(app_.start_results[1]);
}

TEST_F(VideoDevicesTest, TakesTheApplicationsPicturesOfTheRightSizeOnly) {
  init();
  devices_->SetVideoDataCb("", &Application::on_data, &app_);
  const std::vector<uint8_t> i420(640 * 480 * 3 / 2);
  struct Case {
    const char* name;
    size_t bytes;
    uint32_t width, height;
    const char* json;
    bool accepted;
  };
  // An empty description means I420 here, whereas for the data callback it means RGB32. With
  // subtype 3 the size is not compared with the dimensions, so 17 bytes pass.
  const Case cases[] = {
      {"I420 of its size", i420.size(), 640, 480, "", true},
      {"one byte short", i420.size() - 1, 640, 480, "", false},
      {"odd width", i420.size(), 641, 480, "", false},
      {"zero width", 0, 0, 480, R"({"subtype":0})", false},
      {"subtype beyond 3", i420.size(), 640, 480, R"({"subtype":7})", false},
      {"negative subtype", i420.size(), 640, 480, R"({"subtype":-1})", false},
      {"as captured, any size", 17, 640, 480, R"({"subtype":3})", true},
      // 4 x 65536 x 16384 bytes wraps to 0 in 32 bits.
      {"size that wraps", 0, 65536, 16384, R"({"subtype":0})", false},
  };
  int accepted = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(
        devices_->CustomVideoFrame(0, ByteView(i420.data(), c.bytes), c.width, c.height, c.json),
        c.accepted)
        << c.name;
    // Adds one for each case expected to pass, two in all, for the comparison with the picture
    // counts.
    accepted += c.accepted;
  }
  // Even as captured, where the size is free, an empty buffer is refused.
  EXPECT_FALSE(devices_->CustomVideoFrame(0, ByteView(), 2, 2, R"({"subtype":3})"));
  // Refused pictures must reach neither the call nor the live side, so both counts equal the
  // accepted ones.
  EXPECT_EQ(call_pictures(true), accepted);
  EXPECT_EQ(live_pictures(kCustomVideoId), accepted);
  // Pushed pictures never reach the capture-data callback.
  const std::lock_guard lock(app_.mutex);
  EXPECT_TRUE(app_.data.empty());
}

// The end-of-call report tells whether the call sent the application's own pictures.
TEST_F(VideoDevicesTest, NotesPushedPicturesThatACallTook) {
  init();
  // Builds and parses the report afresh on each call. The -1 for an unreadable report cannot be
  // confused with the expected 0 or 1.
  const auto custom_video_param = [] {
    const auto document = json::parse_object(EventTrackStatistic::GetInstance()->ToJson());
    return document ? (*document)["custom_video_param"]["value"].asInt() : -1;
  };
  const std::vector<uint8_t> i420(640 * 480 * 3 / 2);
  const auto push = [&] {
    return devices_->CustomVideoFrame(0, ByteView(i420.data(), i420.size()), 640, 480, "");
  };

  // The statistics object is shared by the whole process, so marks left by an earlier test have to
  // be cleared first.
  EventTrackStatistic::GetInstance()->Reset(false);
  {
    // The inner block releases the lock before the push, which runs call_video; that callback
    // takes the same mutex and would otherwise block.
    const std::lock_guard lock(mutex_);
    call_takes_pictures_ = false;
  }
  // The push succeeds although the call declines the picture; only the report tells the
  // difference.
  ASSERT_TRUE(push());
  EXPECT_EQ(custom_video_param(), 0);
  {
    const std::lock_guard lock(mutex_);
    call_takes_pictures_ = true;
  }
  ASSERT_TRUE(push());
  EXPECT_EQ(custom_video_param(), 1);
}

}  // namespace
}  // namespace plax
