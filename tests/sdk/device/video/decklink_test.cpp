// Capture cards: discovery, the shared capture object and its manager, over scripted cards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "sdk/device/video/decklink_video_manager.h"
#include "support/devices/scripted_card.h"
#include "support/wait.h"

namespace plax {
namespace {

using test::CardScript;
using test::ScriptedCard;

// Drives card discovery, the manager that hands out capture objects by id, and the audio input
// built on such an object, against cards that follow a CardScript. A card is plugged into the
// scripted driver, discovery watches that driver once InstallNotifications has run, and the
// manager finds cards through discovery, so the capture tests call plug() before GetOrCreate.
// Video and audio are two sides of one capture object and share its stream, which runs until both
// have stopped. What the card delivers lands in the fixture's lists through callbacks, under the
// fixture's mutex.
std::shared_ptr<ScriptedCard> card_of(CardScript script) {
  return std::make_shared<ScriptedCard>(std::move(script));
}

TEST(DeckLinkDiscoveryTest, NamesEachCardByItsIdAndModel) {
  struct Case {
    const char* name;
    CardScript script;
    std::string id;
  };
  // With the "7_" prefix the id would be 100 bytes. The second two-byte character takes bytes 99
  // and 100, so a plain cut at 99 would keep half of it; the id ends before it, at 98 bytes.
  const std::string long_model = std::string(94, 'x') + "\xC3\xA9\xC3\xA9";  // 98 bytes
  // Empty braces for persistent_id switch off the script's own default. The topological id then
  // steps in, and with neither id the result is empty even though the card has a model name.
  const Case cases[] = {
      {"persistent id", {.model_name = "M", .persistent_id = 7}, "7_M"},
      {"topological id", {.model_name = "M", .persistent_id = {}, .topological_id = 9}, "9_M"},
      {"no id", {.model_name = "M", .persistent_id = {}}, ""},
      {"no model name", {.model_name = {}, .persistent_id = 7}, "7_"},
      // 2 + 98 bytes: cut to 99 without splitting the last character.
      {"long model name",
       {.model_name = long_model, .persistent_id = 7},
       "7_" + std::string(94, 'x') + "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    const auto card = card_of(c.script);
    EXPECT_EQ(GetDeckLinkDeviceId(card.get()), c.id) << c.name;
  }
  // A card without a display name still gets a name to show, while a null card has an empty id.
  EXPECT_EQ(GetDeckLinkDeviceName(card_of({.display_name = {}}).get()), "DeckLink");
  EXPECT_EQ(GetDeckLinkDeviceId(nullptr), "");
}

TEST(DeckLinkDiscoveryTest, ListsThePluggedCardsInIdOrderWithTheirModes) {
  const auto driver = std::make_shared<test::ScriptedCardDriver>();
  DeckLinkDeviceDiscovery discovery;
  // The cards are plugged in descending order of id, so the sorted list below cannot be a matter
  // of plugging order.
  const auto second = card_of({.persistent_id = 12});
  const auto first = card_of({.persistent_id = 11});
  driver->plug(second);
  EXPECT_TRUE(discovery.GetDeviceList().empty());  // before installation

  // The card plugged before this call is listed afterwards too, so installation has to pick up
  // cards that are already present as well as later ones.
  discovery.InstallNotifications(driver);
  driver->plug(first);
  driver->plug(first);  // kept once
  const DeviceList devices = discovery.GetDeviceList();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].path, "11_Scripted Card");
  EXPECT_EQ(devices[1].path, "12_Scripted Card");
  EXPECT_EQ(devices[0].name, "Scripted Card 1");
  EXPECT_TRUE(devices[0].is_decklink);
  EXPECT_THAT(devices[0].modes, ::testing::UnorderedElementsAre(
                                    ::testing::Field(&DeviceModeInfo::mode_name, "NTSC"),
                                    ::testing::Field(&DeviceModeInfo::mode_name, "1080p30")));
  // An unknown id is answered with an entry whose card is empty.
  EXPECT_TRUE(discovery.GetDevice("11_Scripted Card").card);
  EXPECT_FALSE(discovery.GetDevice("13_Scripted Card").card);

  driver->unplug(second);
  EXPECT_EQ(discovery.GetDeviceList().size(), 1u);
  // Cleanup empties the list although the first card is still plugged in, and it also ends the
  // watching.
  discovery.Cleanup();
  EXPECT_TRUE(discovery.GetDeviceList().empty());
  driver->plug(second);  // no longer watched
  EXPECT_TRUE(discovery.GetDeviceList().empty());
}

class DeckLinkCaptureTest : public ::testing::Test {
 protected:
  // This is the id of a card with a default script, so a test that plugs another model or id
  // cannot use it.
  static constexpr char kId[] = "7_Scripted Card";
  static constexpr uint32_t kMode1080p30 = decklink::four_cc('H', 'p', '3', '0');

  void plug(CardScript script = {}) {
    card_ = card_of(std::move(script));
    driver_->plug(card_);
    discovery_->InstallNotifications(driver_);
  }

  // The callback keeps the shared pointer, so a picture can still be examined after the card has
  // moved on.
  VideoFrameCallback collect_pictures() {
    return [this](const std::shared_ptr<const PicRegion>& picture) {
      const std::lock_guard lock(mutex_);
      pictures_.push_back(picture);
    };
  }

  // The span counts 16-bit samples over all channels, so a recorded block size has to be doubled
  // to get bytes.
  AudioDataCallback collect_audio() {
    return [this](std::span<const int16_t> pcm, int rate_hz, int channels) {
      const std::lock_guard lock(mutex_);
      blocks_.push_back(pcm.size());
      EXPECT_EQ(rate_hz, 48000);
      audio_channels_ = channels;
    };
  }

  // Sends a 4 x 2 picture without sound. Only the format tag changes with the argument; the bytes
  // stay 32, four for each pixel.
  bool send_picture(uint32_t pixel_format = decklink::kPixelFormatBgra) {
    const std::vector<uint8_t> bytes(4 * 2 * 4, 0x40);
    const decklink::VideoFrame frame{bytes, 4, 2, pixel_format};
    return card_->send(&frame, nullptr);
  }

  size_t picture_count() {
    const std::lock_guard lock(mutex_);
    return pictures_.size();
  }

  const std::shared_ptr<test::ScriptedCardDriver> driver_ =
      std::make_shared<test::ScriptedCardDriver>();
  const std::shared_ptr<DeckLinkDeviceDiscovery> discovery_ =
      std::make_shared<DeckLinkDeviceDiscovery>();
  // Members are initialised in declaration order, so discovery_ has to stand above this one, which
  // takes it as an argument.
  const std::shared_ptr<DeckLinkVideoManager> manager_ =
      std::make_shared<DeckLinkVideoManager>(discovery_);
  std::shared_ptr<ScriptedCard> card_;

  std::mutex mutex_;
  std::vector<std::shared_ptr<const PicRegion>> pictures_;
  std::vector<size_t> blocks_;
  int audio_channels_ = 0;
};

TEST_F(DeckLinkCaptureTest, BothSidesShareOneObjectAndOneStream) {
  plug();
  const auto video = manager_->GetOrCreate(kId);
  ASSERT_TRUE(video);
  // While the object is in use the manager returns the same one, which is how video and audio come
  // to share a stream.
  EXPECT_EQ(manager_->GetOrCreate(kId), video);
  EXPECT_FALSE(manager_->GetOrCreate("8_Unknown"));

  // The audio side starts the stream in the default mode, and the video side keeps it.
  ASSERT_TRUE(video->StartAudio(collect_audio()));
  // The requested 1080p30 is not applied: switching the running stream would disturb the audio
  // side, so the start succeeds in NTSC.
  ASSERT_TRUE(video->Start({.mode = static_cast<int>(kMode1080p30)}, collect_pictures()));
  EXPECT_EQ(card_->video_mode(), decklink::kModeNtsc);
  EXPECT_EQ(card_->stream_starts(), 1);
  EXPECT_FALSE(video->IsStarted());  // a card tells the check nothing

  ASSERT_TRUE(send_picture());
  // The count is read without waiting, so the picture has to be delivered before send returns.
  ASSERT_EQ(picture_count(), 1u);
  EXPECT_EQ(pictures_[0]->format, PixelFormat::kRgb32);
  EXPECT_EQ(pictures_[0]->data.size(), 4u * 2 * 4);

  // Ending the video leaves the stream to the audio side, and no picture comes any more.
  video->Stop();
  EXPECT_TRUE(card_->streams_running());
  EXPECT_EQ(manager_->GetOrCreate(kId), video);
  ASSERT_TRUE(send_picture());
  EXPECT_EQ(picture_count(), 1u);

  EXPECT_TRUE(video->StopAudio());
  EXPECT_FALSE(card_->streams_running());
  // The test still holds the old object, so a new one cannot reuse its address and the comparison
  // is reliable.
  EXPECT_NE(manager_->GetOrCreate(kId), video);  // a later start makes a fresh object
}

TEST_F(DeckLinkCaptureTest, CutsTheSoundIntoWholeBlocksAfterTheChannelFallback) {
  // The card takes 8 channels and nothing else, so the start succeeds only by falling back to that
  // count.
  plug({.audio_channels = {8}});
  const auto card = manager_->GetOrCreate(kId);
  DeckLinkAudioInput microphone(card);
  // The path argument has no effect, because the input is already bound to its card and reports
  // the card's id as its path.
  ASSERT_TRUE(microphone.Start("ignored", collect_audio()));
  EXPECT_TRUE(microphone.IsStarted());
  EXPECT_EQ(card_->audio_channels(), 8);
  EXPECT_EQ(microphone.GetDevicePath(), kId);

  // 15 ms twice: three blocks of 10 ms, each 48000 * 8 / 50 bytes.
  const std::vector<uint8_t> packet(720 * 8 * 2, 1);
  // A packet is 720 x 8 x 2 = 11520 bytes. The first fills one block of 7680 and leaves 3840,
  // which the second completes; the total of 23040 is exactly three blocks, so none follows.
  const decklink::AudioPacket audio{packet, 720};
  ASSERT_TRUE(card_->send(nullptr, &audio));
  ASSERT_TRUE(card_->send(nullptr, &audio));
  // Sound may arrive after send has returned, unlike pictures, so the test polls under the lock.
  ASSERT_TRUE(test::wait_until([&] {
    const std::lock_guard lock(mutex_);
    return blocks_.size() == 3;
  }));
  EXPECT_EQ(blocks_[0] * 2, 7680u);
  EXPECT_EQ(audio_channels_, 8);
  EXPECT_TRUE(microphone.Stop());
  EXPECT_FALSE(card_->streams_running());
}

TEST_F(DeckLinkCaptureTest, RestartsOnAFormatChangeAndDropsPicturesThatAreNotBgra) {
  plug();
  const auto card = manager_->GetOrCreate(kId);
  ASSERT_TRUE(card->Start({}, collect_pictures()));
  ASSERT_TRUE(card->StartAudio(collect_audio()));

  card_->change_format(decklink::kDisplayModeChanged, kMode1080p30, 0);
  EXPECT_EQ(card_->video_mode(), kMode1080p30);
  // The mode changes by stopping and starting the stream, which makes this the second start; both
  // sides stay attached.
  EXPECT_EQ(card_->stream_starts(), 2);
  ASSERT_TRUE(send_picture());
  EXPECT_EQ(picture_count(), 1u);

  // A YUV signal: the stream goes on for the sound, the pictures stop.
  card_->change_format(decklink::kColorSpaceChanged, kMode1080p30, 0);
  EXPECT_TRUE(card_->streams_running());
  // The card's send still succeeds for a YUV picture; it is the capture object that drops it.
  ASSERT_TRUE(send_picture(decklink::kPixelFormatYuv));
  EXPECT_EQ(picture_count(), 1u);
  // 480 frames of two 16-bit channels are 1920 bytes, or 10 ms, exactly one block.
  const std::vector<uint8_t> packet(480 * 2 * 2, 1);
  const decklink::AudioPacket audio{packet, 480};
  ASSERT_TRUE(card_->send(nullptr, &audio));
  EXPECT_TRUE(test::wait_until([&] {
    const std::lock_guard lock(mutex_);
    return blocks_.size() == 1;
  }));
  card->Stop();
  card->StopAudio();
  // A change that comes after the stop restarts nothing.
  card_->change_format(decklink::kDisplayModeChanged, decklink::kModeNtsc, 0);
  EXPECT_FALSE(card_->streams_running());
}

TEST_F(DeckLinkCaptureTest, ACardWithoutInputCannotStart) {
  plug({.has_input = false});
  const auto card = manager_->GetOrCreate(kId);
  // The manager hands out an object even for a card without input; the failure shows only when
  // either side starts.
  ASSERT_TRUE(card);
  EXPECT_FALSE(card->Start({}, collect_pictures()));
  EXPECT_FALSE(card->StartAudio(collect_audio()));
}

}  // namespace
}  // namespace plax
