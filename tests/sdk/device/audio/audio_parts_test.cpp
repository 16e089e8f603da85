// The parts of the audio devices whose faults a real sound server does not show easily: the five
// effect slots, the hook's float conversion, the processing file test, and the player's guard of
// its device buffer and its restarts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>

#include "base/file.h"
#include "base/thread/framework_thread.h"
#include "base/thread/post_task.h"
#include "sdk/device/audio/audio_file_processing.h"
#include "sdk/device/audio/audio_hook_service.h"
#include "sdk/device/audio/audio_play_work.h"
#include "sdk/device/audio/effect_mixer.h"
#include "support/build_paths.h"
#include "support/media/test_audio.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace plax {
namespace {

std::shared_ptr<AudioEffect> effect() {
  return std::make_shared<AudioEffect>(Pcm(480, 1000), 48000);
}

TEST(EffectMixerTest, OnlyEffectsThatAreHeldCountTowardTheFive) {
  EffectMixer mixer;
  for (int id = 1; id <= 5; ++id) ASSERT_TRUE(mixer.Add(id, effect()));
  EXPECT_FALSE(mixer.Add(6, effect()));
  EXPECT_TRUE(mixer.Add(5, effect()));  // replacing one takes no new slot

  EXPECT_TRUE(mixer.Remove(2));
  EXPECT_TRUE(mixer.Remove(2));  // removals answer as before for an id that held one
  EXPECT_FALSE(mixer.Remove(9));
  EXPECT_TRUE(mixer.Add(6, effect()));
  EXPECT_FALSE(mixer.Add(2, effect()));  // the emptied id is no free slot once five are held
  EXPECT_TRUE(mixer.Remove(6));
  EXPECT_TRUE(mixer.Add(2, effect()));
}

TEST(EffectMixerTest, PlaysEachEffectItsCountAndScalesThoseThatPlayTogether) {
  EffectMixer mixer;
  // 20 ms of a constant 1000 at 48 kHz: two blocks a play.
  ASSERT_TRUE(mixer.Add(1, std::make_shared<AudioEffect>(Pcm(960, 1000), 48000)));
  ASSERT_TRUE(mixer.Add(2, std::make_shared<AudioEffect>(Pcm(960, 1000), 48000)));
  int ends = 0;
  ASSERT_TRUE(mixer.Play(1, 3, [&] { ++ends; }));
  EXPECT_FALSE(mixer.Play(1, 1, [] {}));  // playing already
  EXPECT_FALSE(mixer.Play(7, 1, [] {}));  // no such effect

  const Pcm alone = mixer.Mix(1, 48000);
  ASSERT_EQ(alone.size(), 480u);
  EXPECT_EQ(alone[240], 600);  // 0.6 alone
  ASSERT_TRUE(mixer.Play(2, -1, [&] { ++ends; }));
  const Pcm together = mixer.Mix(1, 48000);
  EXPECT_NEAR(together[240], 800, 8);  // 0.4 each, through the mix's gain ramp
  for (int tick = 0; tick < 4; ++tick) mixer.Mix(1, 48000);
  EXPECT_EQ(ends, 1);  // three plays of two blocks each; the endless one goes on
  EXPECT_TRUE(mixer.playing());
  EXPECT_TRUE(mixer.Stop(2));
  EXPECT_EQ(ends, 2);
  EXPECT_FALSE(mixer.playing());

  // A count of 0 mixes one tick.
  ASSERT_TRUE(mixer.Play(1, 0, [&] { ++ends; }));
  EXPECT_FALSE(mixer.Mix(4, 48000).empty());
  EXPECT_EQ(ends, 3);
}

// A hooked program that played these float samples.
class FloatProgram final : public hook::HookedProgram {
 public:
  std::optional<Bytes> read(size_t) override {
    const float samples[] = {0.5f, 1.5f, -2.0f, -1.0f, NAN, 1.0f};
    Bytes bytes(sizeof samples);
    std::memcpy(bytes.data(), samples, sizeof samples);
    return bytes;
  }
  pulse::StreamFormat format() const override {
    return {.rate_hz = 48000, .channels = 2, .samples = pulse::SampleFormat::kFloat32};
  }
  int volume_centi_db() const override { return -600; }
};

TEST(AudioHookServiceTest, ClampsFloatSamplesInsteadOfWrappingThem) {
  AudioHookService service(
      [](const std::string&, int64_t) { return std::make_unique<FloatProgram>(); });
  ASSERT_TRUE(service.StartHook(test::built_program("hook_tone_player").string()));
  const auto audio = service.GetHookData();
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->pcm, (Pcm{16383, 32767, -32767, -32767, 0, 32767}));
  EXPECT_EQ(audio->channels, 2);
  EXPECT_NEAR(audio->gain, std::pow(10.0, -0.3), 1e-4);

  test::TempFolder folder;
  EXPECT_FALSE(service.StartHook((folder / "missing").string()));
  EXPECT_FALSE(service.StartHook(folder.write("script", "#!/bin/sh\n").string()));
  EXPECT_FALSE(service.GetHookData());
}

TEST(AudioFileProcessingTest, AnswersFalseUnlessTheOutputWasWritten) {
  test::TempFolder folder;
  const test::Samples tone = test::Tone(440, 16000).next_ms(500);
  const auto input = folder / "in.pcm";
  std::ofstream(input, std::ios::binary)
      .write(reinterpret_cast<const char*>(tone.data()), std::streamsize(tone.size() * 2));

  EXPECT_TRUE(ProcessAudioFile(input, folder.path(), "out.pcm", 16000));
  EXPECT_EQ(std::filesystem::file_size(folder / "out.pcm"), tone.size() * 2);
  EXPECT_TRUE(ProcessAudioFile(input, folder.path(), "out441.pcm", 44100));  // a multiple of 100
  EXPECT_FALSE(ProcessAudioFile(input, folder.path(), "out2205.pcm", 22050));
  EXPECT_FALSE(ProcessAudioFile(folder / "missing.pcm", folder.path(), "out.pcm", 16000));
  EXPECT_FALSE(ProcessAudioFile(input, folder.path(), "no folder/out.pcm", 16000));
  EXPECT_FALSE(ProcessAudioFile(input, folder.path(), "in.pcm", 16000));
  EXPECT_EQ(std::filesystem::file_size(input), tone.size() * 2);
}

// A read from a pipe that stays empty waits where no clean-up can stop it, and a device such as
// /dev/zero never ends; either would hold the device thread.
TEST(AudioFileProcessingTest, RefusesAnInputThatIsNoRegularFile) {
  test::TempFolder folder;
  const auto pipe = folder / "pipe.pcm";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Held open for reading and writing, so that an open of the pipe finds a writer and a read of it
  // waits for data until this end closes.
  std::optional<File> writer(std::in_place, pipe, O_RDWR);
  ASSERT_TRUE(*writer);

  for (const std::filesystem::path& input : {pipe, std::filesystem::path("/dev/zero")}) {
    SCOPED_TRACE(input);
    std::stop_source stop;
    auto answer = std::async(std::launch::async, [&] {
      return ProcessAudioFile(input, folder.path(), "out.pcm", 16000, stop.get_token());
    });
    const bool answered = answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "still reading";
    stop.request_stop();
    writer.reset();  // ends a read that waits in the pipe
    EXPECT_FALSE(answer.get());
  }
}

// A player that starts as the test says and hands its callbacks to the test.
class ScriptedPlayer final : public AudioOutBase {
 public:
  bool Start(const std::string&, AudioOutCallbacks callbacks) override {
    ++starts;
    this->callbacks = std::move(callbacks);
    started = next_start_works.load();
    return started;
  }
  bool Stop() override {
    started = false;
    return true;
  }
  bool IsStarted() const override { return started; }
  std::string GetDevicePath() const override { return "scripted"; }
  int GetPlayDelay() const override { return 40; }

  AudioOutCallbacks callbacks;
  std::atomic<int> starts = 0;
  std::atomic<bool> started = false;
  std::atomic<bool> next_start_works = true;
};

class AudioPlayWorkTest : public ::testing::Test {
 protected:
  static constexpr std::chrono::milliseconds kRetryDelay{100};

  void SetUp() override {
    device_thread_.StartWithLoop();
    auto player = std::make_unique<ScriptedPlayer>();
    player_ = player.get();
    work_.SetPlayer(std::move(player), kRetryDelay);
  }

  WorkThread device_thread_{thread_id::kAudioDevice, "audio device thread"};
  AudioControls controls_;
  AudioPlayWork work_{
      AudioObjectType::kCallPlayer, controls_, {.microphone = [] { return nullptr; }}};
  ScriptedPlayer* player_ = nullptr;
};

TEST_F(AudioPlayWorkTest, ADeviceWithTooManyChannelsGetsSilenceNotStaleMemory) {
  ASSERT_TRUE(work_.Start({}));
  std::vector<uint8_t> block(480 * 6 * 2, 0xAA);
  EXPECT_FALSE(player_->callbacks.fill(block, {.rate_hz = 48000, .channels = 6}));
  EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](uint8_t byte) { return byte == 0; }));
  std::vector<uint8_t> stereo(480 * 2 * 2, 0xAA);
  EXPECT_TRUE(player_->callbacks.fill(stereo, {.rate_hz = 48000, .channels = 2}));
}

TEST_F(AudioPlayWorkTest, EndingThePlayerCancelsItsPendingRestart) {
  ASSERT_TRUE(work_.Start({}));
  player_->next_start_works = false;
  player_->callbacks.restart(10);
  // The restart fails, and a second try is due 100 ms later; ending the player cancels it.
  ASSERT_TRUE(test::wait_until([&] { return player_->starts == 2; }));
  work_.Stop();
  // A task as far off on the same thread runs after the second try was due.
  auto past_due = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(ubrik::PostDelayedTask(
      thread_id::kAudioDevice, [past_due] { *past_due = true; }, kRetryDelay));
  ASSERT_TRUE(test::wait_until([&] { return past_due->load(); }));
  EXPECT_EQ(player_->starts, 2);

  // Without the end, the second try comes.
  player_->next_start_works = true;
  ASSERT_TRUE(work_.Start({}));
  player_->next_start_works = false;
  player_->callbacks.restart(10);
  EXPECT_TRUE(test::wait_until([&] { return player_->starts == 5; }));
}

}  // namespace
}  // namespace plax
