// The audio devices through a real, private PulseAudio server: both driver families, the local
// sources, the players, effects, the hook, the processing file test, and what happens when devices
// or the server go.
#include "sdk/device/audio/audio_devices.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "base/file.h"
#include "base/thread/post_task.h"
#include "media/dsp/apm_loader.h"
#include "platform/pulse/private_sink.h"
#include "sdk/config/plax_config.h"
#include "sdk/device/video/video_devices.h"
#include "support/build_paths.h"
#include "support/devices/pulse_server.h"
#include "support/devices/scripted_card.h"
#include "support/media/media_file.h"
#include "support/planted_folder.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace plax {
namespace {

using test::PulseServer;
using test::Samples;

constexpr double kToneHz = 1000;
constexpr int kRate = PulseServer::kRateHz;

// What the application and live streaming hear, from any thread.
struct Listener {
  std::mutex mutex;
  std::map<int, Samples> by_source;  // live streaming's view, mono
  std::map<int, int> rates;
  Samples captured;                           // the capture-data callback
  std::vector<std::pair<int, bool>> results;  // start results: type, result
  std::vector<int> result_threads;            // the thread number of each start result
  std::vector<std::pair<int, std::string>> statuses;
  std::vector<std::pair<int, bool>> effects;  // effect results: id, result
  Samples mixed;                              // the extended callback's local mix
  std::vector<int> mix_formats;               // rate, channels and volume of its first call

  LocalAudioSink live_sink() {
    return [this](int source, int rate_hz, int channels, PcmView pcm) {
      const std::lock_guard lock(mutex);
      for (size_t i = 0; i < pcm.size(); i += channels) by_source[source].push_back(pcm[i]);
      rates[source] = rate_hz;
    };
  }
  static void on_capture(uint64_t, const char* data, uint32_t size, const char*, const void* self) {
    auto* listener = static_cast<Listener*>(const_cast<void*>(self));
    const std::lock_guard lock(listener->mutex);
    const auto* samples = reinterpret_cast<const int16_t*>(data);
    listener->captured.insert(listener->captured.end(), samples, samples + size / 2);
  }
  static void on_start(int type, bool result, const char*, const void* self) {
    auto* listener = static_cast<Listener*>(const_cast<void*>(self));
    const std::lock_guard lock(listener->mutex);
    listener->results.emplace_back(type, result);
    listener->result_threads.push_back(ubrik::ThreadMap::CurrentIdentifier());
  }
  static void on_status(int, int status, const char* path, const char*, const void* self) {
    auto* listener = static_cast<Listener*>(const_cast<void*>(self));
    const std::lock_guard lock(listener->mutex);
    listener->statuses.emplace_back(status, path);
  }
  static void on_effect(int id, bool result, int, const char*, const void* self) {
    auto* listener = static_cast<Listener*>(const_cast<void*>(self));
    const std::lock_guard lock(listener->mutex);
    listener->effects.emplace_back(id, result);
  }

  static void on_mix(uint64_t, const char* data, uint32_t size, int channels, int rate_hz,
                     int volume, const char*, const void* self) {
    auto* listener = static_cast<Listener*>(const_cast<void*>(self));
    const std::lock_guard lock(listener->mutex);
    if (listener->mix_formats.empty()) listener->mix_formats = {rate_hz, channels, volume};
    const auto* samples = reinterpret_cast<const int16_t*>(data);
    listener->mixed.insert(listener->mixed.end(), samples, samples + size / 2);
  }

  DeviceStartReply reply() { return {&Listener::on_start, this}; }

  // The last start result of that type, once it has come.
  std::optional<bool> result_of(int type) {
    std::optional<bool> result;
    const bool came = test::wait_until([&] {
      const std::lock_guard lock(mutex);
      for (const auto& [t, r] : results) {
        if (t == type) result = r;
      }
      return result.has_value();
    });
    return came ? result : std::nullopt;
  }
  void forget_results() {
    const std::lock_guard lock(mutex);
    results.clear();
  }
  // Waits until the source has brought at least that much, then gives it all.
  Samples wait_source(int source, int length_ms) {
    Samples samples;
    (void)test::wait_until([&] {
      const std::lock_guard lock(mutex);
      samples = by_source[source];
      return rates[source] > 0 && samples.size() >= size_t(rates[source]) * length_ms / 1000;
    });
    return samples;
  }
  int rate_of(int source) {
    const std::lock_guard lock(mutex);
    return rates[source];
  }
  void forget_source(int source) {
    const std::lock_guard lock(mutex);
    by_source[source].clear();
  }
};

// The answers of the processing file tests, from the device thread.
struct FileTestAnswers {
  using Answer = std::pair<bool, int>;

  static void on_answer(bool result, int code, const char*, const void* self) {
    auto* answers = static_cast<FileTestAnswers*>(const_cast<void*>(self));
    const std::lock_guard lock(answers->mutex);
    answers->all.emplace_back(result, code);
  }
  // The answer to the `count`-th test, once it has come.
  std::optional<Answer> wait(size_t count) {
    std::optional<Answer> answer;
    (void)test::wait_until([&] {
      const std::lock_guard lock(mutex);
      if (all.size() >= count) answer = all[count - 1];
      return answer.has_value();
    });
    return answer;
  }
  std::vector<Answer> taken() {
    const std::lock_guard lock(mutex);
    return all;
  }

  std::mutex mutex;
  std::vector<Answer> all;
};

// Sets the configuration's data folder while it lives: a folder, or empty when the application
// named one without a '/'.
class DataFolderScope {
 public:
  explicit DataFolderScope(const std::filesystem::path& folder)
      : earlier_(PLAXConfig::GetInstance()->client().data_folder) {
    set(folder.empty() ? std::string() : folder.string() + "/");
  }
  ~DataFolderScope() { set(earlier_); }

 private:
  static void set(const std::string& folder) {
    PLAXConfig::GetInstance()->UpdateClient(
        [&](ClientSettings& client) { client.data_folder = folder; });
  }

  const std::string earlier_;
};

// A second of a tone as a raw PCM file at 16 kHz.
std::filesystem::path write_tone_file(const test::TempFolder& folder, std::string_view name) {
  const Samples tone = test::Tone(440, 16000).next_ms(1000);
  return folder.write(name, {reinterpret_cast<const char*>(tone.data()), tone.size() * 2});
}

uintmax_t size_of(const std::filesystem::path& path) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

// The last `length_ms` of a recording.
Samples tail(const Samples& samples, int rate_hz, int length_ms) {
  const size_t count = size_t(rate_hz) * length_ms / 1000;
  return samples.size() <= count ? samples : Samples(samples.end() - count, samples.end());
}

class AudioDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("PLAX_AUDIO_DRIVER"); }

  void init(std::chrono::milliseconds check_period = std::chrono::hours(1)) {
    devices_->Init({.live_audio = listener_.live_sink(),
                    .check_period = check_period,
                    .retry_delay = std::chrono::milliseconds(300)});
    // A steady tone is what noise suppression removes; these tests measure tones.
    devices_->SetAudioProcessInfo(false, false, false);
  }

  void TearDown() override {
    devices_->Cleanup();
    AudioWorkMng::GetInstance()->SetPlayDataRequestCb({});
  }

  // Has the call's player play a tone, as the call's decoder would.
  void feed_call_with_tone() {
    auto tone = std::make_shared<test::Tone>(kToneHz, kRate, 8000);
    AudioWorkMng::GetInstance()->SetPlayDataRequestCb([tone](int blocks) {
      const Samples pcm = tone->next_ms(blocks * 10);
      AudioWorkMng::GetInstance()->PushCallAudio(pcm, kRate);
    });
  }

  // Whether a stream plays into the sink of that name: the sink's number in the second column of
  // a stream's line.
  bool plays_into(const std::string& sink) const {
    const std::string sinks = server_.pactl({"list", "short", "sinks"}).value_or("");
    const size_t at = sinks.find("\t" + sink + "\t");
    if (at == std::string::npos) return false;
    const size_t line = sinks.rfind('\n', at);
    const std::string index = sinks.substr(line + 1, at - line - 1);
    const std::string inputs = server_.pactl({"list", "short", "sink-inputs"}).value_or("");
    return inputs.find("\t" + index + "\t") != std::string::npos;
  }

  // Unloads the module that made the sink of that name, and so the sink.
  void unload_sink(const std::string& sink) const {
    const std::string modules = server_.pactl({"list", "short", "modules"}).value_or("");
    const size_t at = modules.find("sink_name=" + sink + " ");
    ASSERT_NE(at, std::string::npos) << sink;
    const size_t line = modules.rfind('\n', at);
    ASSERT_TRUE(server_.pactl(
        {"unload-module", modules.substr(line + 1, modules.find('\t', line + 1) - line - 1)}));
  }
  void unload_every_speaker() const {
    for (const char* sink :
         {PulseServer::kSpeaker, PulseServer::kSecondSpeaker, "plax_test_microphone_feed"}) {
      unload_sink(sink);
    }
  }

  PulseServer server_;
  Listener listener_;
  std::shared_ptr<AudioDevices> devices_ = std::make_shared<AudioDevices>();
};

TEST_F(AudioDevicesTest, ListsTheServersMicrophonesAndSpeakers) {
  init();
  DeviceList inputs, outputs;
  ASSERT_TRUE(devices_->EnumAudioInDevices(inputs));
  ASSERT_TRUE(devices_->EnumAudioOutDevices(outputs));
  ASSERT_EQ(inputs.size(), 1u);  // monitors are left out
  EXPECT_EQ(inputs[0].path, PulseServer::kMicrophone);
  EXPECT_EQ(inputs[0].name, "Microphone");
  ASSERT_EQ(outputs.size(), 3u);
  EXPECT_EQ(outputs[0].path, PulseServer::kSpeaker);
  EXPECT_EQ(outputs[0].name, "Speaker");
}

TEST_F(AudioDevicesTest, AToneIntoTheMicrophoneReachesTheCallbackTheLiveSinkAndTheSendMixer) {
  init();
  devices_->SetAudioDataCb(R"({"sample_rate":16000})", &Listener::on_capture, &listener_);
  devices_->SetAudioDataCbEx(PLAX_AUDIO_DATA_LOCAL_MIX, "", &Listener::on_mix, &listener_);
  const auto feed = server_.play_into_microphone(test::Tone(kToneHz, kRate).next_ms(10'000));
  devices_->StartAudioInDevice(PulseServer::kMicrophone, listener_.reply());
  ASSERT_EQ(listener_.result_of(PLAX_DEVICE_MICROPHONE), true);

  const Samples live = listener_.wait_source(audio_source::kMicrophone, 1500);
  const int rate = listener_.rate_of(audio_source::kMicrophone);
  EXPECT_EQ(rate, plax_audio::GetApmSampleRate());
  EXPECT_GT(test::tone_share(tail(live, rate, 500), rate, kToneHz), 0.5);

  Samples sent;
  ASSERT_TRUE(test::wait_until([&] {
    const Pcm mixed = AudioWorkMng::GetInstance()->send_mixer().GetMixedData(
        AudioSourceMixer::kElapsedBlocks, 16000, false);
    sent.insert(sent.end(), mixed.begin(), mixed.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return sent.size() >= 16000 / 2;
  }));
  EXPECT_GT(test::tone_share(tail(sent, 16000, 300), 16000, kToneHz), 0.5);

  const std::lock_guard lock(listener_.mutex);
  EXPECT_GT(test::tone_share(tail(listener_.captured, 16000, 300), 16000, kToneHz), 0.5);
  // The local mix comes at 48 kHz by default, mono, at full volume.
  EXPECT_EQ(listener_.mix_formats, (std::vector<int>{48000, 1, 100}));
  EXPECT_GT(test::tone_share(tail(listener_.mixed, 48000, 300), 48000, kToneHz), 0.5);
}

TEST_F(AudioDevicesTest, TheInputVolumeScalesTheMicrophoneAndItsMuteKeepsItFromTheCall) {
  init();
  devices_->SetAudioDataCb("", &Listener::on_capture, &listener_);
  const auto feed = server_.play_into_microphone(test::Tone(kToneHz, kRate).next_ms(10'000));
  devices_->StartAudioInDevice(PulseServer::kMicrophone, listener_.reply());
  ASSERT_EQ(listener_.result_of(PLAX_DEVICE_MICROPHONE), true);
  const int rate = plax_audio::GetApmSampleRate();
  const double full = test::tone_amplitude(
      tail(listener_.wait_source(audio_source::kMicrophone, 800), rate, 300), rate, kToneHz);
  EXPECT_GT(full, 3000);

  devices_->SetAudioVolumn(128, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  listener_.forget_source(audio_source::kMicrophone);
  const double half = test::tone_amplitude(
      tail(listener_.wait_source(audio_source::kMicrophone, 500), rate, 300), rate, kToneHz);
  EXPECT_NEAR(half / full, 128.0 / 255, 0.05);
  // The automatic level takes the place of the volume.
  devices_->SetAudioInputAutoVolumn(true);
  EXPECT_TRUE(devices_->GetAudioInputAutoVolumn());
  devices_->SetAudioInputAutoVolumn(false);
  devices_->SetAudioVolumn(255, true);

  // Muted, the microphone still reaches the capture callback, but neither live streaming nor the
  // call.
  AudioWorkMng::GetInstance()->controls().microphone_muted = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  listener_.forget_source(audio_source::kMicrophone);
  size_t captured = 0;
  {
    const std::lock_guard lock(listener_.mutex);
    captured = listener_.captured.size();
  }
  ASSERT_TRUE(test::wait_until([&] {
    const std::lock_guard lock(listener_.mutex);
    return listener_.captured.size() >= captured + size_t(rate) / 2;
  }));
  EXPECT_TRUE(listener_.wait_source(audio_source::kMicrophone, 0).empty());
  AudioWorkMng::GetInstance()->controls().microphone_muted = false;
}

TEST_F(AudioDevicesTest, TheCallsAudioReachesTheSpeakerAtTheVolumeAndMuteSet) {
  init();
  feed_call_with_tone();
  devices_->StartAudioOutDevice(PLAX_DEVICE_SPEAKER, {.path = PulseServer::kSpeaker},
                                listener_.reply());
  ASSERT_EQ(listener_.result_of(PLAX_DEVICE_SPEAKER), true);
  const Samples loud = server_.record_sink(PulseServer::kSpeaker, std::chrono::milliseconds(800));
  const double full = test::tone_amplitude(tail(loud, kRate, 400), kRate, kToneHz);
  EXPECT_GT(full, 3000);

  devices_->SetAudioVolumn(64, false);
  EXPECT_EQ(devices_->GetAudioVolumn(false), 64);
  const Samples quiet = server_.record_sink(PulseServer::kSpeaker, std::chrono::milliseconds(800));
  EXPECT_NEAR(test::tone_amplitude(tail(quiet, kRate, 400), kRate, kToneHz) / full, 64.0 / 255,
              0.08);

  devices_->SetAudioPlayMute(true);
  const Samples muted = server_.record_sink(PulseServer::kSpeaker, std::chrono::milliseconds(800));
  EXPECT_LT(test::rms(tail(muted, kRate, 400)), 50);
  devices_->SetAudioPlayMute(false);
  devices_->SetAudioVolumn(255, false);
}

TEST_F(AudioDevicesTest, EarBackPlaysTheMicrophoneInPlaceOfSendingIt) {
  init();
  const auto feed = server_.play_into_microphone(test::Tone(kToneHz, kRate).next_ms(10'000));
  devices_->StartAudioInDevice(PulseServer::kMicrophone, listener_.reply());
  devices_->StartAudioOutDevice(PLAX_DEVICE_EAR_BACK, {.path = PulseServer::kSecondSpeaker},
                                listener_.reply());
  ASSERT_EQ(listener_.result_of(PLAX_DEVICE_EAR_BACK), true);
  ASSERT_EQ(listener_.result_of(PLAX_DEVICE_MICROPHONE), true);
  const Samples heard =
      server_.record_sink(PulseServer::kSecondSpeaker, std::chrono::milliseconds(1000));
  EXPECT_GT(test::tone_share(tail(heard, kRate, 400), kRate, kToneHz), 0.5);

  // Nothing of the microphone reaches the send mixer meanwhile.
  AudioSourceMixer& send = AudioWorkMng::GetInstance()->send_mixer();
  send.Clear();
  Samples sent;
  for (int i = 0; i < 25; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const Pcm mixed = send.GetMixedData(AudioSourceMixer::kElapsedBlocks, 16000, false);
    sent.insert(sent.end(), mixed.begin(), mixed.end());
  }
  EXPECT_LT(test::rms(sent), 50);
  // The live sink still has it.
  EXPECT_GT(listener_.wait_source(audio_source::kMicrophone, 500).size(), 0u);
}

TEST_F(AudioDevicesTest, LoopbackSendsWhatTheSpeakerPlays) {
  init();
  feed_call_with_tone();
  devices_->StartAudioOutDevice(PLAX_DEVICE_SPEAKER, {.path = PulseServer::kSpeaker},
                                listener_.reply());
  devices_->StartAudioOutCapture(PulseServer::kSpeaker, listener_.reply());
  ASSERT_EQ(listener_.result_of(PLAX_DEVICE_LOOPBACK), true);
  const Samples looped = listener_.wait_source(audio_source::kLoopback, 1000);
  const int rate = listener_.rate_of(audio_source::kLoopback);
  EXPECT_GT(test::tone_share(tail(looped, rate, 400), rate, kToneHz), 0.5);
  devices_->EndAudioOutCapture();
}

TEST_F(AudioDevicesTest, PlaysWavAndMp3Effects) {
  // Effects load on the misc thread and answer on the call manager's, which the library's start-up
  // would run.
  WorkThread misc(thread_id::kMisc, "misc thread");
  WorkThread chat(thread_id::kVideoChat, "video_chat");
  misc.StartWithLoop();
  chat.StartWithLoop();
  init();
  test::TempFolder folder;
  const auto wav = folder / "effect.wav";
  const auto mp3 = folder / "effect.mp3";
  for (const auto& file : {wav, mp3}) {
    ASSERT_EQ(test::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:duration=0.5", "-ar",
                                "44100", file.string()}),
              "");
  }
  devices_->PreloadEffect(1, wav.string(), &Listener::on_effect, &listener_);
  devices_->PreloadEffect(2, mp3.string(), &Listener::on_effect, &listener_);
  devices_->PreloadEffect(3, (folder / "missing.wav").string(), &Listener::on_effect, &listener_);
  devices_->PlayEffect(1, 1, &Listener::on_effect, &listener_);
  devices_->PlayEffect(2, 1, &Listener::on_effect, &listener_);
  ASSERT_TRUE(test::wait_until([&] {
    const std::lock_guard lock(listener_.mutex);
    return listener_.effects.size() >= 5;
  }));
  const std::lock_guard lock(listener_.mutex);
  EXPECT_EQ(listener_.effects[0], std::make_pair(1, true));
  EXPECT_EQ(listener_.effects[1], std::make_pair(2, true));
  EXPECT_EQ(listener_.effects[2], std::make_pair(3, false));
  // Both have played to their end.
  EXPECT_EQ(std::count(listener_.effects.begin(), listener_.effects.end(), std::make_pair(1, true)),
            2);
  EXPECT_EQ(std::count(listener_.effects.begin(), listener_.effects.end(), std::make_pair(2, true)),
            2);
  const Samples& effects = listener_.by_source[audio_source::kEffects];
  const int rate = listener_.rates[audio_source::kEffects];
  EXPECT_GE(effects.size(), size_t(rate) / 2);
  EXPECT_GT(test::tone_share(effects, rate, kToneHz), 0.5);
}

TEST_F(AudioDevicesTest, HooksAnotherProgramsSound) {
  init();
  test::TempFolder folder;
  // Running programs of the same name are ended, so the test hooks a copy of its own.
  const auto program = folder / ("plax_hook_test_" + std::to_string(getpid()));
  std::filesystem::copy_file(test::built_program("hook_tone_player"), program);
  devices_->AddDeviceStatusCallback(PLAX_DEVICE_AUDIO_HOOK, &Listener::on_status, &listener_);
  devices_->StartAudioHook(program.string(), listener_.reply());
  ASSERT_EQ(listener_.result_of(PLAX_DEVICE_AUDIO_HOOK), true);
  const Samples hooked = listener_.wait_source(audio_source::kHook, 1000);
  const int rate = listener_.rate_of(audio_source::kHook);
  EXPECT_GT(test::tone_share(tail(hooked, rate, 400), rate, kToneHz), 0.5);
  // A second start leaves the running hook alone.
  listener_.forget_results();
  devices_->StartAudioHook(program.string(), listener_.reply());
  EXPECT_EQ(listener_.result_of(PLAX_DEVICE_AUDIO_HOOK), false);
  devices_->EndAudioHook();
  ASSERT_TRUE(test::wait_until([&] {
    const std::lock_guard lock(listener_.mutex);
    return listener_.statuses.size() >= 2;
  }));

  // A program that ends on its own ends the hook.
  const auto quiet = folder / ("plax_hook_quiet_" + std::to_string(getpid()));
  std::filesystem::copy_file("/bin/true", quiet);
  listener_.forget_results();
  devices_->StartAudioHook(quiet.string(), listener_.reply());
  EXPECT_EQ(listener_.result_of(PLAX_DEVICE_AUDIO_HOOK), true);
  ASSERT_TRUE(test::wait_until([&] {
    const std::lock_guard lock(listener_.mutex);
    return listener_.statuses.size() >= 3;
  }));
  {
    const std::lock_guard lock(listener_.mutex);
    EXPECT_EQ(listener_.statuses[0], std::make_pair(8, program.string()));
    EXPECT_EQ(listener_.statuses[1], std::make_pair(16, program.string()));
    EXPECT_EQ(listener_.statuses[2], std::make_pair(16, quiet.string()));
  }

  // Programs that cannot be run are refused.
  listener_.forget_results();
  devices_->StartAudioHook((folder / "nothing").string(), listener_.reply());
  EXPECT_EQ(listener_.result_of(PLAX_DEVICE_AUDIO_HOOK), false);
}

TEST_F(AudioDevicesTest, ACaptureCardIsAMicrophoneOnlyForItsOwnPath) {
  const auto driver = std::make_shared<test::ScriptedCardDriver>();
  const auto card = std::make_shared<test::ScriptedCard>(test::CardScript{});
  driver->plug(card);
  const auto video = std::make_shared<VideoDevices>();
  video->Init({.capture_cards = driver});
  devices_->Init(
      {.live_audio = listener_.live_sink(), .capture_cards = video->capture_card_audio()});
  devices_->SetAudioProcessInfo(false, false, false);
  DeviceList inputs;
  ASSERT_TRUE(devices_->EnumAudioInDevices(inputs));
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0].path, "7_Scripted Card");  // cards first
  EXPECT_EQ(inputs[1].path, PulseServer::kMicrophone);

  devices_->StartAudioInDevice("7_Scripted Card", listener_.reply());
  ASSERT_EQ(listener_.result_of(PLAX_DEVICE_MICROPHONE), true);
  const test::Samples left = test::Tone(kToneHz, 48000).next_ms(10);
  const test::Samples stereo = test::interleave(left, left);
  const decklink::AudioPacket packet{
      {reinterpret_cast<const uint8_t*>(stereo.data()), stereo.size() * 2}, 480};
  ASSERT_TRUE(test::wait_until([&] {
    card->send(nullptr, &packet);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::lock_guard lock(listener_.mutex);
    return listener_.by_source[audio_source::kMicrophone].size() > 3200;
  }));

  // Another path is the system's microphone, and the card stops.
  listener_.forget_results();
  const auto feed = server_.play_into_microphone(test::Tone(kToneHz, kRate).next_ms(10'000));
  devices_->StartAudioInDevice(PulseServer::kMicrophone, listener_.reply());
  ASSERT_EQ(listener_.result_of(PLAX_DEVICE_MICROPHONE), true);
  EXPECT_FALSE(card->streams_running());
  listener_.forget_source(audio_source::kMicrophone);
  const int rate = plax_audio::GetApmSampleRate();
  const Samples live = listener_.wait_source(audio_source::kMicrophone, 500);
  EXPECT_GT(test::tone_share(tail(live, rate, 300), rate, kToneHz), 0.5);
  devices_->Cleanup();
  video->Cleanup();
}

TEST_F(AudioDevicesTest, TheAlsaFamilyCapturesAndPlaysToo) {
  setenv("PLAX_AUDIO_DRIVER", "alsa", 1);
  ASSERT_TRUE(server_.pactl({"set-default-source", PulseServer::kMicrophone}));
  ASSERT_TRUE(server_.pactl({"set-default-sink", PulseServer::kSpeaker}));
  init();
  DeviceList inputs, outputs;
  ASSERT_TRUE(devices_->EnumAudioInDevices(inputs));
  ASSERT_TRUE(devices_->EnumAudioOutDevices(outputs));
  EXPECT_EQ(inputs[0].path.substr(0, 7), "default");

  const auto feed = server_.play_into_microphone(test::Tone(kToneHz, kRate).next_ms(10'000));
  devices_->StartAudioInDevice("", listener_.reply());
  ASSERT_EQ(listener_.result_of(PLAX_DEVICE_MICROPHONE), true);
  const Samples live = listener_.wait_source(audio_source::kMicrophone, 1500);
  const int rate = listener_.rate_of(audio_source::kMicrophone);
  EXPECT_GT(test::tone_share(tail(live, rate, 500), rate, kToneHz), 0.5);

  // This player never asks for the call's audio; the call pushes it on its own clock.
  devices_->StartAudioOutDevice(PLAX_DEVICE_SPEAKER, {}, listener_.reply());
  ASSERT_EQ(listener_.result_of(PLAX_DEVICE_SPEAKER), true);
  std::atomic<bool> done = false;
  std::thread call([&] {
    test::Tone tone(kToneHz, kRate, 8000);
    for (auto next = std::chrono::steady_clock::now(); !done;
         next += std::chrono::milliseconds(20)) {
      AudioWorkMng::GetInstance()->PushCallAudio(tone.next_ms(20), kRate);
      std::this_thread::sleep_until(next);
    }
  });
  const Samples played =
      server_.record_sink(PulseServer::kSpeaker, std::chrono::milliseconds(1200));
  done = true;
  call.join();
  EXPECT_GT(test::tone_share(tail(played, kRate, 500), kRate, kToneHz), 0.5);
}

TEST_F(AudioDevicesTest, ARemovedMicrophoneMovesToTheOneThatIsLeft) {
  ASSERT_TRUE(server_.pactl(
      {"load-module", "module-remap-source", "master=plax_test_microphone_feed.monitor",
       "source_name=plax_test_mic2", "source_properties=device.description=Second"}));
  init(std::chrono::milliseconds(200));
  devices_->AddDeviceStatusCallback(PLAX_DEVICE_MICROPHONE, &Listener::on_status, &listener_);
  const auto feed = server_.play_into_microphone(test::Tone(kToneHz, kRate).next_ms(10'000));
  devices_->StartAudioInDevice("plax_test_mic2", listener_.reply());
  ASSERT_EQ(listener_.result_of(PLAX_DEVICE_MICROPHONE), true);
  // The module that made the second microphone is the last one loaded.
  const std::string modules = server_.pactl({"list", "short", "modules"}).value_or("");
  const size_t last_line = modules.rfind('\n', modules.size() - 2);
  const std::string last_module =
      modules.substr(last_line + 1, modules.find('\t', last_line + 1) - last_line - 1);
  ASSERT_TRUE(server_.pactl({"unload-module", last_module}));

  ASSERT_TRUE(test::wait_until([&] {
    const std::lock_guard lock(listener_.mutex);
    return std::any_of(listener_.statuses.begin(), listener_.statuses.end(), [](const auto& s) {
      return s == std::make_pair(1 | 2 | 4, std::string(PulseServer::kMicrophone));
    });
  }));
  listener_.forget_source(audio_source::kMicrophone);
  const Samples live = listener_.wait_source(audio_source::kMicrophone, 500);
  const int rate = listener_.rate_of(audio_source::kMicrophone);
  EXPECT_GT(test::tone_share(tail(live, rate, 300), rate, kToneHz), 0.5);
}

TEST_F(AudioDevicesTest, APlayerWhoseSpeakerComesBackPlaysAgain) {
  init();
  feed_call_with_tone();
  devices_->StartAudioOutDevice(PLAX_DEVICE_SPEAKER, {.path = PulseServer::kSecondSpeaker},
                                listener_.reply());
  ASSERT_EQ(listener_.result_of(PLAX_DEVICE_SPEAKER), true);
  // The player's stream plays into the second speaker before that goes.
  ASSERT_TRUE(test::wait_until([&] { return plays_into(PulseServer::kSecondSpeaker); }));
  const std::string modules = server_.pactl({"list", "short", "modules"}).value_or("");
  const size_t at = modules.find(std::string("sink_name=") + PulseServer::kSecondSpeaker);
  ASSERT_NE(at, std::string::npos);
  const size_t line = modules.rfind('\n', at);
  const std::string module = modules.substr(line + 1, modules.find('\t', line + 1) - line - 1);
  ASSERT_TRUE(server_.pactl({"unload-module", module}));
  ASSERT_TRUE(server_.pactl({"load-module", "module-null-sink", "norewinds=1",
                             std::string("sink_name=") + PulseServer::kSecondSpeaker}));
  ASSERT_TRUE(test::wait_until([&] {
    const Samples heard =
        server_.record_sink(PulseServer::kSecondSpeaker, std::chrono::milliseconds(400));
    return test::tone_amplitude(tail(heard, kRate, 200), kRate, kToneHz) > 3000;
  }));
}

// The default device names none: the microphone follows the server's default, reports where it
// is now, and moves on when its device goes, so that the device check finds it in its place.
TEST_F(AudioDevicesTest, AMicrophoneOnTheDefaultFollowsItAndStaysInPlaceForTheCheck) {
  ASSERT_TRUE(server_.pactl(
      {"load-module", "module-remap-source", "master=plax_test_microphone_feed.monitor",
       "source_name=plax_test_mic2", "source_properties=device.description=Second"}));
  ASSERT_TRUE(server_.pactl({"set-default-source", PulseServer::kMicrophone}));
  init(std::chrono::milliseconds(200));
  devices_->AddDeviceStatusCallback(PLAX_DEVICE_MICROPHONE, &Listener::on_status, &listener_);
  const auto feed = server_.play_into_microphone(test::Tone(kToneHz, kRate).next_ms(10'000));
  devices_->StartAudioInDevice("", listener_.reply());
  ASSERT_EQ(listener_.result_of(PLAX_DEVICE_MICROPHONE), true);
  const auto microphone = AudioWorkMng::GetInstance()->microphone();
  ASSERT_TRUE(microphone);
  EXPECT_EQ(microphone->GetDevicePath(), PulseServer::kMicrophone);

  ASSERT_TRUE(server_.pactl({"set-default-source", "plax_test_mic2"}));
  EXPECT_TRUE(test::wait_until([&] { return microphone->GetDevicePath() == "plax_test_mic2"; }))
      << microphone->GetDevicePath();
  // The module that made the second microphone is the last one loaded.
  const std::string modules = server_.pactl({"list", "short", "modules"}).value_or("");
  const size_t last_line = modules.rfind('\n', modules.size() - 2);
  ASSERT_TRUE(server_.pactl(
      {"unload-module",
       modules.substr(last_line + 1, modules.find('\t', last_line + 1) - last_line - 1)}));
  EXPECT_TRUE(test::wait_until([&] {
    return microphone->GetDevicePath() == PulseServer::kMicrophone;
  })) << microphone->GetDevicePath();

  // The check sees the list change, and nothing missing or to restart.
  ASSERT_TRUE(test::wait_until([&] {
    const std::lock_guard lock(listener_.mutex);
    return std::any_of(listener_.statuses.begin(), listener_.statuses.end(),
                       [](const auto& s) { return s.first & PLAX_DEVICE_LIST_CHANGED; });
  }));
  {
    const std::lock_guard lock(listener_.mutex);
    EXPECT_EQ(listener_.statuses,
              (std::vector<std::pair<int, std::string>>{{8, ""}, {PLAX_DEVICE_LIST_CHANGED, ""}}));
  }
  listener_.forget_source(audio_source::kMicrophone);
  const int rate = plax_audio::GetApmSampleRate();
  EXPECT_GT(test::tone_share(tail(listener_.wait_source(audio_source::kMicrophone, 500), rate, 300),
                             rate, kToneHz),
            0.5);
}

// A player on the default device that fails, since no speaker is left, is started again on the
// default, which may by then be another speaker, and not on the one that it played on before.
TEST_F(AudioDevicesTest, APlayerOnTheDefaultIsRestartedOnTheDefault) {
  init();
  feed_call_with_tone();
  devices_->StartAudioOutDevice(PLAX_DEVICE_SPEAKER, {}, listener_.reply());
  ASSERT_EQ(listener_.result_of(PLAX_DEVICE_SPEAKER), true);
  ASSERT_TRUE(test::wait_until([&] { return plays_into(PulseServer::kSpeaker); }));
  ASSERT_NO_FATAL_FAILURE(unload_every_speaker());
  ASSERT_TRUE(server_.pactl(
      {"load-module", "module-null-sink", "norewinds=1", "sink_name=plax_test_new_speaker"}));
  EXPECT_TRUE(test::wait_until([&] {
    const Samples heard =
        server_.record_sink("plax_test_new_speaker", std::chrono::milliseconds(400));
    return test::tone_amplitude(tail(heard, kRate, 200), kRate, kToneHz) > 3000;
  }));
}

// When the last speaker goes while a private sink is there, the server makes that the default and
// moves the default's streams onto it, where the hook would record the call's sound for the
// members. The player takes it as its speaker gone: it fails, and its restarts find no speaker.
TEST_F(AudioDevicesTest, APlayerOnTheDefaultNeverPlaysIntoAPrivateSink) {
  init();
  feed_call_with_tone();
  const pulse::PrivateSink own(1);
  devices_->StartAudioOutDevice(PLAX_DEVICE_SPEAKER, {}, listener_.reply());
  ASSERT_EQ(listener_.result_of(PLAX_DEVICE_SPEAKER), true);
  ASSERT_TRUE(test::wait_until([&] { return plays_into(PulseServer::kSpeaker); }));
  ASSERT_NO_FATAL_FAILURE(unload_every_speaker());
  const auto gone = std::chrono::steady_clock::now();
  // From one second on, through the restart and its retry.
  for (const auto after : {std::chrono::milliseconds(1000), std::chrono::milliseconds(1500)}) {
    (void)test::wait_until([&] { return std::chrono::steady_clock::now() >= gone + after; });
    EXPECT_FALSE(plays_into(own.name())) << after.count() << " ms after";
  }
}

// The system sound of the default speaker is what whichever speaker is the default plays.
TEST_F(AudioDevicesTest, LoopbackOfTheDefaultSpeakerFollowsTheDefault) {
  init();
  feed_call_with_tone();
  devices_->StartAudioOutDevice(PLAX_DEVICE_SPEAKER, {.path = PulseServer::kSecondSpeaker},
                                listener_.reply());
  devices_->StartAudioOutCapture("", listener_.reply());
  ASSERT_EQ(listener_.result_of(PLAX_DEVICE_LOOPBACK), true);
  const int rate_hz = [&] {
    listener_.wait_source(audio_source::kLoopback, 100);
    return listener_.rate_of(audio_source::kLoopback);
  }();
  // The default speaker plays nothing yet.
  EXPECT_LT(test::rms(tail(listener_.wait_source(audio_source::kLoopback, 300), rate_hz, 200)), 5);

  ASSERT_TRUE(server_.pactl({"set-default-sink", PulseServer::kSecondSpeaker}));
  listener_.forget_source(audio_source::kLoopback);
  const Samples looped = listener_.wait_source(audio_source::kLoopback, 1000);
  EXPECT_GT(test::tone_share(tail(looped, rate_hz, 400), rate_hz, kToneHz), 0.5);
  devices_->EndAudioOutCapture();
}

TEST_F(AudioDevicesTest, ARemovedMicrophoneIsReportedAndTheServersDeathHangsNothing) {
  init(std::chrono::milliseconds(200));
  devices_->AddDeviceStatusCallback(PLAX_DEVICE_MICROPHONE, &Listener::on_status, &listener_);
  devices_->StartAudioInDevice(PulseServer::kMicrophone, listener_.reply());
  ASSERT_EQ(listener_.result_of(PLAX_DEVICE_MICROPHONE), true);
  ASSERT_TRUE(server_.pactl({"unload-module", "module-remap-source"}));
  // The list changed and the device in use is gone; with no microphone left, it ended.
  ASSERT_TRUE(test::wait_until([&] {
    const std::lock_guard lock(listener_.mutex);
    return std::any_of(listener_.statuses.begin(), listener_.statuses.end(),
                       [](const auto& s) { return s.first == (1 | 2 | 16); });
  }));

  feed_call_with_tone();
  devices_->StartAudioOutDevice(PLAX_DEVICE_SPEAKER, {.path = PulseServer::kSpeaker},
                                listener_.reply());
  ASSERT_EQ(listener_.result_of(PLAX_DEVICE_SPEAKER), true);
  server_.kill();
  DeviceList inputs;
  EXPECT_FALSE(devices_->EnumAudioInDevices(inputs));
  listener_.forget_results();
  devices_->StartAudioInDevice(PulseServer::kMicrophone, listener_.reply());
  EXPECT_EQ(listener_.result_of(PLAX_DEVICE_MICROPHONE), false);
  const auto start = std::chrono::steady_clock::now();
  devices_->Cleanup();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A file test may run for minutes (or for ever on a file that keeps growing); the clean-up does
// not wait for its end, and the next start runs tests again.
TEST_F(AudioDevicesTest, TheCleanUpStopsARunningFileTestBetweenBlocks) {
  test::TempFolder folder;
  const DataFolderScope data(folder.path());
  const auto input = folder / "long.pcm";
  std::ofstream(input).close();
  std::filesystem::resize_file(input, uintmax_t{2} << 30);  // 2 GiB of silence, sparse
  init();
  FileTestAnswers answers;
  devices_->AudioProcessTest(input.string(), "long-out.pcm", 16000, &FileTestAnswers::on_answer,
                             &answers);
  devices_->AudioProcessTest(input.string(), "queued-out.pcm", 16000, &FileTestAnswers::on_answer,
                             &answers);
  ASSERT_TRUE(test::wait_until([&] { return size_of(folder / "long-out.pcm") > 0; }));

  auto cleanup = std::async(std::launch::async, [&] { devices_->Cleanup(); });
  const bool returned = cleanup.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the clean-up waits for the end of the file";
  if (!returned) std::filesystem::resize_file(input, 0);  // so that the test ends
  cleanup.get();
  // Both were cut short: the running one between blocks, the queued one before its first.
  EXPECT_EQ(answers.taken(), (std::vector<FileTestAnswers::Answer>{{false, 0}, {false, 0}}));
  EXPECT_FALSE(std::filesystem::exists(folder / "queued-out.pcm"));

  init();
  const auto tone = write_tone_file(folder, "tone.pcm");
  devices_->AudioProcessTest(tone.string(), "tone-out.pcm", 16000, &FileTestAnswers::on_answer,
                             &answers);
  EXPECT_EQ(answers.wait(3), FileTestAnswers::Answer(true, 200));
  EXPECT_EQ(size_of(folder / "tone-out.pcm"), size_of(tone));
}

// Starts that wait behind a long device request when the clean-up comes open nothing: each is
// answered false, once, on the session thread, so that a backlog of slow starts does not hold the
// clean-up up.
TEST_F(AudioDevicesTest, StartsThatStillWaitAtTheCleanUpAreAnsweredFalseAndOpenNothing) {
  test::TempFolder folder;
  const DataFolderScope data(folder.path());
  const auto input = folder / "long.pcm";
  std::ofstream(input).close();
  std::filesystem::resize_file(input, uintmax_t{2} << 30);  // 2 GiB of silence, sparse
  init();
  devices_->AddDeviceStatusCallback(PLAX_DEVICE_MICROPHONE, &Listener::on_status, &listener_);
  FileTestAnswers answers;
  devices_->AudioProcessTest(input.string(), "long-out.pcm", 16000, &FileTestAnswers::on_answer,
                             &answers);
  ASSERT_TRUE(test::wait_until([&] { return size_of(folder / "long-out.pcm") > 0; }))
      << "the file test holds the device thread";
  constexpr int kWaitingPerDevice = 20;
  for (int i = 0; i < kWaitingPerDevice; ++i) {
    devices_->StartAudioInDevice("", listener_.reply());
    devices_->StartAudioOutDevice(PLAX_DEVICE_SPEAKER, {}, listener_.reply());
  }

  auto cleanup = std::async(std::launch::async, [&] { devices_->Cleanup(); });
  const bool returned = cleanup.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the clean-up waits for the end of the file";
  if (!returned) std::filesystem::resize_file(input, 0);  // so that the test ends
  cleanup.get();
  devices_->RemoveDeviceStatusCallback(PLAX_DEVICE_MICROPHONE);

  const std::lock_guard lock(listener_.mutex);
  std::map<std::pair<int, bool>, int> answered;
  for (const auto& result : listener_.results) ++answered[result];
  EXPECT_EQ(answered, (std::map<std::pair<int, bool>, int>{
                          {{PLAX_DEVICE_MICROPHONE, false}, kWaitingPerDevice},
                          {{PLAX_DEVICE_SPEAKER, false}, kWaitingPerDevice}}));
  EXPECT_EQ(listener_.result_threads,
            std::vector<int>(listener_.results.size(), thread_id::kAudioDeviceSession));
  EXPECT_TRUE(listener_.statuses.empty()) << "a waiting microphone start was opened";
}

// A capture card's input whose first start holds the device thread until it is released. Counts
// its starts and stops, from any thread.
class HeldInput final : public AudioInBase {
 public:
  bool Start(const std::string&, AudioDataCallback) override {
    if (starts_++ == 0) released_.wait();
    started_ = true;
    return true;
  }
  bool Stop() override {
    ++stops_;
    started_ = false;
    return true;
  }
  bool IsStarted() const override { return started_; }
  std::string GetDevicePath() const override { return kPath; }

  void release() { release_.set_value(); }
  int starts() const { return starts_; }
  int stops() const { return stops_; }

  static constexpr char kPath[] = "held card";

 private:
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::atomic<int> starts_ = 0;
  std::atomic<int> stops_ = 0;
  std::atomic<bool> started_ = false;
};

// A host that ends and starts the microphone without pause while the device thread is busy. A
// start refused at once queues nothing, so the end after it merges into the one that waits: the
// ends that run are at most one per start that ran, however long the flood.
// A request that the session thread took in as its loop ended is dropped unrun. The timer that it
// would have updated still starts at the next start-up: the mix timer, which follows the local mix
// callback, and the microphone check, which follows the status callback.
TEST_F(AudioDevicesTest, ATimerRequestDroppedAtTheCleanUpDoesNotKeepTheTimerOffAfterTheNextInit) {
  const struct {
    const char* timer;
    std::function<void()> ask;
    std::function<bool()> runs;
  } cases[] = {
      {"mix",
       [&] {
         devices_->SetAudioDataCbEx(PLAX_AUDIO_DATA_LOCAL_MIX, "", &Listener::on_mix, &listener_);
       },
       [&] {
         const auto feed = server_.play_into_microphone(test::Tone(kToneHz, kRate).next_ms(5000));
         devices_->StartAudioInDevice(PulseServer::kMicrophone, listener_.reply());
         return test::wait_until([&] {
           const std::lock_guard lock(listener_.mutex);
           return !listener_.mixed.empty();
         });
       }},
      {"microphone check",
       [&] {
         devices_->AddDeviceStatusCallback(PLAX_DEVICE_MICROPHONE, &Listener::on_status,
                                           &listener_);
       },
       [&] {
         {
           const std::lock_guard lock(listener_.mutex);
           listener_.statuses.clear();
         }
         EXPECT_TRUE(server_.pactl({"unload-module", "module-remap-source"}));
         return test::wait_until([&] {
           const std::lock_guard lock(listener_.mutex);
           return !listener_.statuses.empty();
         });
       }},
  };
  for (const auto& c : cases) {
    init(std::chrono::milliseconds(100));
    devices_->Cleanup();
    // The session thread's loop has ended and is not yet gone: a post is taken in, never run.
    std::thread([&] {
      const ubrik::MessageLoop ending;
      ASSERT_TRUE(ubrik::ThreadMap::RegisterThread(thread_id::kAudioDeviceSession));
      c.ask();
      ubrik::ThreadMap::UnregisterThread();
    }).join();
    init(std::chrono::milliseconds(100));
    c.ask();
    EXPECT_TRUE(c.runs()) << c.timer;
    devices_->Cleanup();
  }
}

TEST_F(AudioDevicesTest, AFloodOfEndsAndRefusedStartsQueuesNoTaskPerEnd) {
  const auto input = std::make_shared<HeldInput>();
  devices_->Init({.capture_cards = {.find =
                                        [input](const std::string& path) {
                                          return path == HeldInput::kPath
                                                     ? std::shared_ptr<AudioInBase>(input)
                                                     : nullptr;
                                        }},
                  .check_period = std::chrono::hours(1)});
  devices_->StartAudioInDevice(HeldInput::kPath, listener_.reply());
  ASSERT_TRUE(test::wait_until([&] { return input->starts() == 1; }))
      << "the first start holds the device thread";
  constexpr int kRounds = 4 * kMaxWaitingRequests;
  for (int i = 0; i < kRounds; ++i) {
    devices_->EndAudioInDevice();
    devices_->StartAudioInDevice(HeldInput::kPath, listener_.reply());
  }
  devices_->EndAudioInDevice();
  input->release();
  ASSERT_TRUE(test::wait_until([&] {
    const std::lock_guard lock(listener_.mutex);
    return std::ssize(listener_.results) == kRounds + 1;
  })) << "every start is answered";
  devices_->Cleanup();  // runs the ends that still wait

  // Each start but the first stops the card before it starts it again; the clean-up stops it once.
  const int starts = input->starts();
  const int ends = input->stops() - (starts - 1) - 1;
  EXPECT_LE(starts, kMaxWaitingRequests + 1);
  EXPECT_LE(ends, starts) << "of " << kRounds + 1 << " ends asked for";
  EXPECT_GE(ends, 1) << "the last end is lost";
}

TEST_F(AudioDevicesTest, AFileTestWritesOnlyInsideTheDataFolder) {
  test::TempFolder root;
  const auto data = root / "data";
  std::filesystem::create_directories(data / "sub");
  std::filesystem::create_directories(data / "a");
  const DataFolderScope scope(data);
  const auto input = write_tone_file(root, "in.pcm");
  init();

  struct Case {
    std::string name;
    std::filesystem::path lands;  // where the name points
    bool accepted;
  };
  const Case cases[] = {
      {(root / "absolute.pcm").string(), root / "absolute.pcm", false},
      {"../up.pcm", root / "up.pcm", false},
      {"a/../../down-up.pcm", root / "down-up.pcm", false},
      {"sub/../inside.pcm", data / "inside.pcm", false},  // any ".." step
      {"", data, false},
      {"plain.pcm", data / "plain.pcm", true},
      {"sub/nested.pcm", data / "sub" / "nested.pcm", true},
      {"./dot.pcm", data / "dot.pcm", true},  // "." steps are skipped
      {"sub/./dot-nested.pcm", data / "sub" / "dot-nested.pcm", true},
      {"missing/nested.pcm", data / "missing" / "nested.pcm", false},  // no folder is made
  };
  FileTestAnswers answers;
  size_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devices_->AudioProcessTest(input.string(), c.name, 16000, &FileTestAnswers::on_answer,
                               &answers);
    EXPECT_EQ(answers.wait(++count),
              c.accepted ? FileTestAnswers::Answer(true, 200) : FileTestAnswers::Answer(false, 0));
    if (c.lands != data) {
      EXPECT_EQ(size_of(c.lands), c.accepted ? size_of(input) : 0u);
    }
  }
  std::vector<std::filesystem::path> outside;
  for (const auto& entry : std::filesystem::directory_iterator(root.path())) {
    outside.push_back(entry.path());
  }
  std::ranges::sort(outside);
  EXPECT_EQ(outside, (std::vector<std::filesystem::path>{data, input}));

  // Without a data folder an absolute name would be taken as it stands.
  const DataFolderScope none({});
  const auto absolute = root / "absolute.pcm";
  devices_->AudioProcessTest(input.string(), absolute.string(), 16000, &FileTestAnswers::on_answer,
                             &answers);
  EXPECT_EQ(answers.wait(++count), FileTestAnswers::Answer(false, 0));
  EXPECT_FALSE(std::filesystem::exists(absolute));
}

// What stands in the output's place, or in a folder's on its way, and is no regular file or real
// folder stays as it is, and the test answers (false, 0). A FIFO holds up neither the test nor the
// clean-up after it.
TEST_F(AudioDevicesTest, AFileTestWritesNothingThroughWhatStandsInTheOutputsPlace) {
  const test::TempFolder inputs;
  const auto input = write_tone_file(inputs, "in.pcm");
  init();
  struct Case {
    const char* planted_at;
    test::Planted kind;
    const char* output;
  };
  std::vector<Case> cases;
  for (const test::Planted kind : test::kEveryPlant) cases.push_back({"out.pcm", kind, "out.pcm"});
  cases.push_back({"sub", test::Planted::kLinkToFolder, "sub/out.pcm"});
  cases.push_back({"sub", test::Planted::kLinkToFolder, "sub/file"});  // a file that is there
  FileTestAnswers answers;
  size_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.output) + " with " + std::string(name_of(c.kind)) + " at " +
                 c.planted_at);
    const test::PlantedFolder planted;
    planted.plant(c.planted_at, c.kind);
    const DataFolderScope scope(planted.data());
    devices_->AudioProcessTest(input.string(), c.output, 16000, &FileTestAnswers::on_answer,
                               &answers);
    std::optional<FileTestAnswers::Answer> answer = answers.wait(++count);
    if (!answer) {
      // A test that waits in the open of the FIFO is let go, so that this one ends. Its second
      // of sound fits in the pipe.
      const File reader(planted.data() / c.planted_at, O_RDONLY | O_NONBLOCK);
      answer = answers.wait(count);
      ADD_FAILURE() << "the test waited in the open of its output";
    }
    EXPECT_EQ(answer, FileTestAnswers::Answer(false, 0));
    EXPECT_TRUE(planted.still_planted(c.planted_at, c.kind));
    EXPECT_TRUE(planted.outside_unchanged());
  }
  auto cleanup = std::async(std::launch::async, [&] { devices_->Cleanup(); });
  EXPECT_EQ(cleanup.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST_F(AudioDevicesTest, WithoutASoundSystemListsAreEmptyStartsFailAndPushedAudioWorks) {
  server_.kill();
  setenv("PULSE_SERVER", "unix:/nonexistent/plax/native", 1);
  init();
  DeviceList inputs, outputs;
  devices_->EnumAudioInDevices(inputs);
  devices_->EnumAudioOutDevices(outputs);
  EXPECT_TRUE(inputs.empty());
  EXPECT_TRUE(outputs.empty());
  devices_->StartAudioInDevice("", listener_.reply());
  devices_->StartAudioOutDevice(PLAX_DEVICE_SPEAKER, {}, listener_.reply());
  EXPECT_EQ(listener_.result_of(PLAX_DEVICE_MICROPHONE), false);
  EXPECT_EQ(listener_.result_of(PLAX_DEVICE_SPEAKER), false);

  const Samples pushed = test::Tone(kToneHz, 16000).next_ms(100);
  EXPECT_TRUE(devices_->CustomAudioData(
      {reinterpret_cast<const uint8_t*>(pushed.data()), pushed.size() * 2},
      R"({"sample_rate":16000})"));
  EXPECT_FALSE(devices_->CustomAudioData({reinterpret_cast<const uint8_t*>(pushed.data()), 30},
                                         R"({"sample_rate":16000})"));
  EXPECT_GE(listener_.wait_source(audio_source::kCustom, 100).size(), 1600u);

  // 32-bit samples keep their upper half; only whole blocks of 10 ms of 16 or 32 bits are taken.
  listener_.forget_source(audio_source::kCustom);
  std::vector<int32_t> wide(960, 1000 << 16);
  const ByteView wide_bytes(reinterpret_cast<const uint8_t*>(wide.data()), wide.size() * 4);
  EXPECT_TRUE(devices_->CustomAudioData(wide_bytes, R"({"sample_rate":48000,"sample_bit":32})"));
  EXPECT_FALSE(devices_->CustomAudioData(wide_bytes.first(3000),
                                         R"({"sample_rate":48000,"sample_bit":32})"));
  EXPECT_FALSE(devices_->CustomAudioData(wide_bytes.first(2880),
                                         R"({"sample_rate":48000,"sample_bit":24})"));
  const Samples narrowed = listener_.wait_source(audio_source::kCustom, 20);
  ASSERT_EQ(narrowed.size(), 960u);
  EXPECT_EQ(narrowed[0], 1000);
}

}  // namespace
}  // namespace plax
