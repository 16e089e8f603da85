/*
 * Measures what AudioProcessing does to echo, noise and voice, first with the built-in module and
 * then with a test plugin loaded through PLAXApmLoader. The signal tests feed matching speaker and
 * microphone audio in 10 ms blocks and compare levels before and after. The plugin tests read a
 * log of the calls the plugin received, and can make it refuse to be set up. The loader is shared,
 * and whether it holds a plugin decides between 48 and 32 kHz.
 */
#include "media/dsp/audio_processing.h"

#include <gtest/gtest.h>

#include "base/time_util.h"
#include "media/dsp/apm_loader.h"
#include "support/build_paths.h"
#include "support/media/test_audio.h"

namespace plax::test {
namespace {

using plax_audio::AudioProcessing;
using plax_audio::GetApmSampleRate;
using plax_audio::PLAXApmLoader;

constexpr plax_audio::ProcessingSwitches kEchoOnly{.aec = true, .ns = false, .vad = false};

// Runs `captured` through the processing while `played` goes to the speakers. Returns the number
// of blocks with voice.
int process(AudioProcessing& processing, Samples& captured, SampleView played, int delay_blocks) {
  // One block is 10 ms. The captured audio must be a whole number of blocks, and the played audio
  // at least as long.
  const size_t block = processing.GetSampleRate() / 100;
  int voiced = 0;
  for (size_t at = 0; at < captured.size(); at += block) {
    // The speaker block goes in before the microphone block that may contain its echo.
    processing.ProcessReverseStream(played.subspan(at, block), delay_blocks);
    // Starts out true, so a block counts as voiced unless the processing says otherwise.
    bool voice = true;
    EXPECT_TRUE(
        processing.ProcessStream(std::span(captured).subspan(at, block), voice, time_ms_ftime()));
    voiced += voice;
  }
  return voiced;
}

// Over the last two of six seconds, for an echo that comes back after 60 ms with a reflection.
double echo_attenuation_db(AudioProcessing& processing) {
  const int rate_hz = processing.GetSampleRate();
  const Samples played = speech_like(rate_hz, 6000);
  Samples echo(played.size());
  const size_t direct = rate_hz * 60 / 1000;
  const size_t reflected = rate_hz * 67 / 1000;
  // Starting at the later of the two delays keeps both indices from going below zero. A half plus
  // a sixth is at most two thirds of full scale, so the cast cannot overflow.
  for (size_t i = reflected; i < echo.size(); ++i) {
    echo[i] = static_cast<int16_t>(played[i - direct] / 2 - played[i - reflected] / 6);
  }
  Samples captured = echo;
  // The delay given is 5, although the echo takes 60 ms, which is six blocks.
  process(processing, captured, played, 5);
  return attenuation_db(SampleView(echo).last(2 * rate_hz), SampleView(captured).last(2 * rate_hz));
}

TEST(AudioProcessing, CancelsAnEchoButNotTheNearVoice) {
  AudioProcessing processing;
  ASSERT_TRUE(processing.Init(kEchoOnly));
  ASSERT_EQ(processing.GetSampleRate(), 32000);
  const double attenuation = echo_attenuation_db(processing);
  RecordProperty("echo_attenuation_db", std::to_string(attenuation));
  EXPECT_GE(attenuation, 15);

  const Samples spoken = speech_like(32000, 2000, 2);
  Samples captured = spoken;
  // The speakers are silent here, so all that is captured is near voice and should pass.
  process(processing, captured, Samples(spoken.size()), 5);
  EXPECT_LT(attenuation_db(spoken, captured), 3);

  // The same echo with the canceller off shows that the drop measured above is its work.
  ASSERT_TRUE(processing.Init({.aec = false, .ns = false}));
  EXPECT_LT(echo_attenuation_db(processing), 1);
}

TEST(AudioProcessing, SuppressesNoiseAndDetectsVoice) {
  AudioProcessing processing;
  ASSERT_TRUE(processing.Init({.aec = false}));
  const Samples noise = white_noise(4 * 32000, 300);
  const Samples silence(noise.size());
  Samples captured = noise;
  // Four seconds are 400 blocks, so less than a tenth may pass for voice. The speech below has 200
  // blocks.
  EXPECT_LT(process(processing, captured, silence, 0), 40);
  EXPECT_GT(attenuation_db(noise, SampleView(captured).last(32000)), 10);
  captured = speech_like(32000, 2000);
  EXPECT_GT(process(processing, captured, silence, 0), 150);

  ASSERT_TRUE(processing.Init({.aec = false, .vad = false, .agc = true}));
  captured = silence;
  EXPECT_EQ(process(processing, captured, silence, 0), 400) << "without detection all is voice";
}

TEST(AudioProcessing, LeavesAloneWhatItDoesNotProcess) {
  AudioProcessing processing;
  const Samples original = white_noise(480, 5000);
  Samples pcm = original;
  bool voice = true;
  // Before Init the call succeeds, while with all switches off it returns false. The samples are
  // compared after both calls, so neither may touch them.
  EXPECT_TRUE(processing.ProcessStream(pcm, voice, 0));
  ASSERT_TRUE(processing.Init({false, false, false, false}));
  EXPECT_FALSE(processing.IsEnabled());
  EXPECT_FALSE(processing.ProcessStream(pcm, voice, 0));
  EXPECT_EQ(pcm, original);
  EXPECT_TRUE(voice);

  ASSERT_TRUE(processing.Init({}));
  EXPECT_TRUE(processing.ProcessStream(pcm, voice, 0)) << "however old the block is";
  EXPECT_NE(pcm, original);
  // A block at 32 kHz is 320 samples, so the remaining 160 must stay as they were.
  EXPECT_TRUE(std::equal(pcm.begin() + 320, pcm.end(), original.begin() + 320));
}

class ApmPlugin : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(loader->Load(path));
    ASSERT_TRUE(library.resolve("test_refuse_set_ups", refuse_set_ups));
    ASSERT_TRUE(library.resolve("test_take_calls", take_calls));
  }
  // The loader outlives the test, and a plugin left in it would move later tests to 48 kHz.
  void TearDown() override { loader->Unload(); }

  std::string calls() const {
    std::string text;
    // Taking the log also empties it, so each comparison covers just the calls since the previous
    // one.
    take_calls(&text);
    return text;
  }

  const std::filesystem::path path = built_library("libtest_apm_plugin.so");
  const std::shared_ptr<PLAXApmLoader> loader = PLAXApmLoader::GetInstance();
  // This second handle reaches the same plugin state as the loader's, and keeps the library in
  // memory after the loader unloads it.
  const SharedLibrary library{path};
  void (*refuse_set_ups)(int) = nullptr;
  void (*take_calls)(std::string*) = nullptr;
  // Declared last and so destroyed first, while the library is still loaded.
  AudioProcessing processing;
};

TEST_F(ApmPlugin, IsDrivenThroughItsExports) {
  EXPECT_EQ(GetApmSampleRate(), 48000);
  ASSERT_TRUE(processing.Init({}));
  // Repeating the same switches must not reach the plugin again.
  ASSERT_TRUE(processing.Init({}));
  EXPECT_EQ(calls(), "create;init_ex 48000 1 1 1 0 0;");

  Samples pcm(480, 1000);
  bool voice = true;
  EXPECT_TRUE(processing.ProcessReverseStream(pcm, 4));
  // The time arrives as two 32-bit halves with the low one first, hence 9 and then 7.
  EXPECT_TRUE(processing.ProcessStream(pcm, voice, (int64_t{7} << 32) + 9));
  EXPECT_EQ(calls(), "reverse 480 4;process 480 1 9 7;");
  EXPECT_EQ(pcm, Samples(480, 500));
  EXPECT_FALSE(voice);

  // A single refusal hits init_ex, and Init then falls back to init, which is given three switches
  // instead of five.
  refuse_set_ups(1);
  processing.Init(kEchoOnly);
  EXPECT_EQ(calls(), "init_ex 48000 1 0 0 0 0;init 48000 1 0 0;");

  loader->SetPath("/tmp/\u00e9\U0001F600");
  // The new instance is set up before the old one is destroyed. The last digit of init_ex is the
  // dump switch.
  processing.SetDumpEnabled(true);
  EXPECT_EQ(calls(), "path 1;create;init_ex 48000 1 0 0 0 1;destroy;");

  loader->Unload();
  EXPECT_EQ(GetApmSampleRate(), 32000);
  // Unloading changes the rate at once, but the instance is destroyed only by this call.
  processing.Reset();
  EXPECT_EQ(calls(), "destroy;") << "an instance outlives the loader's hold";
}

TEST_F(ApmPlugin, WhenItRefusesTheBuiltInModuleWorksOn48KhzBlocks) {
  // Two refusals use up both init_ex and init, so the built-in module takes over at the plugin's
  // rate.
  refuse_set_ups(2);
  ASSERT_TRUE(processing.Init(kEchoOnly));
  ASSERT_EQ(processing.GetSampleRate(), 48000);
  EXPECT_GE(echo_attenuation_db(processing), 15);
  EXPECT_EQ(calls().find("process"), std::string::npos);

  Samples captured = Tone(1000, 48000).next_ms(1000);
  process(processing, captured, Samples(captured.size()), 5);
  EXPECT_GT(tone_share(captured, 48000, 1000), 0.95);
}

TEST_F(ApmPlugin, OtherFilesDoNotLoad) {
  EXPECT_FALSE(loader->Load("missing.so"));
  EXPECT_FALSE(loader->Load(__FILE__));
  EXPECT_FALSE(loader->Load());
  // The plugin loaded in SetUp is gone by now too, so failed loads do not leave it in use.
  EXPECT_EQ(GetApmSampleRate(), 32000);
}

}  // namespace
}  // namespace plax::test
