// Calls between sound devices: a tone played into one member's microphone comes out of the other
// member's speaker, and the call's sound follows the devices that the user picks, and keeps off the
// hook's private sink. All are null devices of a private PulseAudio server.
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <sstream>

#include "base/json.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/devices/pulse_server.h"
#include "support/media/test_audio.h"
#include "support/media/test_voice.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace plax {
namespace {

using test::PulseServer;

constexpr double kToneHz = 1000;
constexpr double kVoiceRms = 100;  // Silence is below 5
constexpr char kSilentMicrophone[] = "plax_test_silent_microphone";

// The service of a call, whose settings the members read from the folder.
std::unique_ptr<test::ChildProcess> start_service(const test::TempFolder& folder) {
  auto service = std::make_unique<test::ChildProcess>(
      std::vector<std::string>{test::built_program("plax-service").string(), "--settings-out",
                               (folder / "server.json").string()});
  EXPECT_TRUE(test::wait_until([&] { return std::filesystem::exists(folder / "server.json"); }));
  return service;
}

// A member, for `duration_s` or until SIGINT, that sends its test tone unless `options` give it
// the sound server's devices.
std::unique_ptr<test::ChildProcess> start_member(const test::TempFolder& folder,
                                                 const PulseServer& sound, int uid, int duration_s,
                                                 std::vector<std::string> options) {
  std::vector<std::string> command = {test::built_program("plax-call").string(),
                                      "--settings",
                                      (folder / "server.json").string(),
                                      "--uid",
                                      std::to_string(uid),
                                      "--duration",
                                      std::to_string(duration_s),
                                      "--data",
                                      (folder / ("data-" + std::to_string(uid))).string(),
                                      "--quiet"};
  command.insert(command.end(), options.begin(), options.end());
  return std::make_unique<test::ChildProcess>(std::move(command), sound.environment());
}

std::unique_ptr<test::ChildProcess> start_member(const test::TempFolder& folder,
                                                 const PulseServer& sound, int uid, int duration_s,
                                                 const std::string& microphone,
                                                 const std::string& speaker,
                                                 std::vector<std::string> more = {}) {
  std::vector<std::string> options = {"--devices", "--microphone", microphone, "--speaker",
                                      speaker};
  options.insert(options.end(), more.begin(), more.end());
  return start_member(folder, sound, uid, duration_s, std::move(options));
}

void add_sink(const PulseServer& sound, const std::string& name) {
  ASSERT_TRUE(sound.pactl({"load-module", "module-null-sink", "norewinds=1", "sink_name=" + name}));
}

// Unloads the module that made the sink, as when a device is unplugged.
void remove_sink(const PulseServer& sound, const std::string& name) {
  const std::string modules = sound.pactl({"list", "short", "modules"}).value_or("");
  const std::string argument = "sink_name=" + name;
  size_t at = modules.find(argument);
  // Not a sink whose name only begins with this one.
  while (at != std::string::npos && !std::isspace(modules[at + argument.size()])) {
    at = modules.find(argument, at + 1);
  }
  ASSERT_NE(at, std::string::npos) << name;
  const size_t line = modules.rfind('\n', at);
  ASSERT_TRUE(sound.pactl(
      {"unload-module", modules.substr(line + 1, modules.find('\t', line + 1) - line - 1)}));
}

// A microphone that hears nothing, since nothing plays into its feed.
void add_silent_microphone(const PulseServer& sound) {
  ASSERT_NO_FATAL_FAILURE(add_sink(sound, "plax_test_silent_feed"));
  ASSERT_TRUE(
      sound.pactl({"load-module", "module-remap-source", "master=plax_test_silent_feed.monitor",
                   std::string("source_name=") + kSilentMicrophone}));
}

TEST(Devices, FromAMicrophoneToAnotherMembersSpeaker) {
  PulseServer sound;
  test::TempFolder folder;
  const auto service = start_service(folder);
  const auto feed =
      sound.play_into_microphone(test::Tone(kToneHz, PulseServer::kRateHz).next_ms(30'000));

  const auto speaking =
      start_member(folder, sound, 1, 8, PulseServer::kMicrophone, PulseServer::kSpeaker);
  const auto listening =
      start_member(folder, sound, 2, 8, PulseServer::kMicrophone, PulseServer::kSecondSpeaker);

  // Only the second member plays into this speaker, once both are in the call.
  test::Samples played;
  EXPECT_TRUE(test::wait_until([&] {
    played = sound.record_sink(PulseServer::kSecondSpeaker, std::chrono::milliseconds(2000));
    return test::tone_share(played, PulseServer::kRateHz, kToneHz) > 0.5;
  })) << "rms "
      << test::rms(played);
  EXPECT_EQ(speaking->wait(std::chrono::seconds(60)), 0) << speaking->output();
  EXPECT_EQ(listening->wait(std::chrono::seconds(60)), 0) << listening->output();
}

// The first column of the server's line for the one stream that a program has opened on that
// device: `kind` is "sink-input" or "source-output", `devices` "sinks" or "sources".
std::optional<std::string> stream_on(const PulseServer& sound, const char* kind,
                                     const char* devices, const std::string& device) {
  std::string device_index;
  std::istringstream device_lines(sound.pactl({"list", "short", devices}).value_or(""));
  for (std::string line; std::getline(device_lines, line);) {
    std::istringstream fields(line);
    std::string number, name;
    if (fields >> number >> name && name == device) device_index = number;
  }
  std::istringstream stream_lines(
      sound.pactl({"list", "short", std::string(kind) + "s"}).value_or(""));
  for (std::string line; std::getline(stream_lines, line);) {
    std::istringstream fields(line);
    std::string index, on;
    if (fields >> index >> on && on == device_index &&
        line.find("protocol-native.c") != std::string::npos) {
      return index;
    }
  }
  return std::nullopt;
}

// Mid-call the user sends the call's sound elsewhere, as a desktop's sound settings or a mixer
// program do, and the new device carries the other member's voice within a second. The speaking
// member's microphone sends that voice, or silence from the second microphone until the change;
// the listening member's own voice, on the speaking member's speaker, tells that the call is up.
TEST(Devices, TheCallsSoundGoesWhereTheUserSendsItWithinASecond) {
  constexpr char kFarSpeaker[] = "plax_test_far_speaker";  // The speaking member's
  using Action = std::function<bool(const PulseServer&)>;
  struct Case {
    const char* name;
    std::string microphone;  // The speaking member's
    std::string speaker;     // The listening member's
    Action action;
  };
  const auto pactl = [](std::vector<std::string> arguments) -> Action {
    return [=](const PulseServer& sound) { return sound.pactl(arguments).has_value(); };
  };
  const auto move = [](const char* kind, const char* devices, std::string from,
                       std::string to) -> Action {
    return [=](const PulseServer& sound) {
      const auto stream = stream_on(sound, kind, devices, from);
      return stream && sound.pactl({std::string("move-") + kind, *stream, to}).has_value();
    };
  };
  const Case cases[] = {
      {"the default output changes", PulseServer::kMicrophone, "",
       pactl({"set-default-sink", PulseServer::kSecondSpeaker})},
      {"the player's stream is moved", PulseServer::kMicrophone, PulseServer::kSpeaker,
       move("sink-input", "sinks", PulseServer::kSpeaker, PulseServer::kSecondSpeaker)},
      {"the default input changes", "", PulseServer::kSecondSpeaker,
       pactl({"set-default-source", PulseServer::kMicrophone})},
      {"the microphone's stream is moved", kSilentMicrophone, PulseServer::kSecondSpeaker,
       move("source-output", "sources", kSilentMicrophone, PulseServer::kMicrophone)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PulseServer sound;
    ASSERT_NO_FATAL_FAILURE(add_sink(sound, kFarSpeaker));
    ASSERT_NO_FATAL_FAILURE(add_silent_microphone(sound));
    ASSERT_TRUE(sound.pactl({"set-default-sink", PulseServer::kSpeaker}));
    ASSERT_TRUE(sound.pactl({"set-default-source", kSilentMicrophone}));
    // A voice, which noise suppression leaves alone as it would not a steady tone.
    const auto feed = sound.play_into_microphone(test::melody_signal(PulseServer::kRateHz, 60'000));
    test::TempFolder folder;
    const auto service = start_service(folder);

    const auto speaking = start_member(folder, sound, 1, 120, c.microphone, kFarSpeaker);
    const auto listening = start_member(folder, sound, 2, 120, PulseServer::kMicrophone, c.speaker);
    test::Samples heard;
    ASSERT_TRUE(test::wait_until([&] {
      heard = sound.record_sink(kFarSpeaker, std::chrono::milliseconds(500));
      return test::rms(heard) > kVoiceRms;
    })) << "the call is not up: rms "
        << test::rms(heard);

    EXPECT_TRUE(c.action(sound)) << "refused";
    heard = sound.record_sink(PulseServer::kSecondSpeaker, std::chrono::milliseconds(1000));
    const test::Samples last(heard.end() - PulseServer::kRateHz * 4 / 10, heard.end());
    EXPECT_GT(test::rms(last), kVoiceRms);

    speaking->send_signal(SIGINT);
    listening->send_signal(SIGINT);
    EXPECT_EQ(speaking->wait(std::chrono::seconds(60)), 0) << speaking->output();
    EXPECT_EQ(listening->wait(std::chrono::seconds(60)), 0) << listening->output();
  }
}

// A member shares the system sound of the default speaker. When the user picks another speaker,
// which the programs' sound follows, a tone played there reaches the other member within a second.
// The listening member's voice, on the sharing member's speaker, tells that the call is up.
TEST(Devices, TheSharedSoundOfTheDefaultSpeakerFollowsItWithinASecond) {
  constexpr char kFarSpeaker[] = "plax_test_far_speaker";  // The sharing member's
  constexpr char kListeningSpeaker[] = "plax_test_listening_speaker";
  PulseServer sound;
  ASSERT_NO_FATAL_FAILURE(add_sink(sound, kFarSpeaker));
  ASSERT_NO_FATAL_FAILURE(add_sink(sound, kListeningSpeaker));
  ASSERT_NO_FATAL_FAILURE(add_silent_microphone(sound));
  ASSERT_TRUE(sound.pactl({"set-default-sink", PulseServer::kSpeaker}));
  const auto voice = sound.play_into_microphone(test::melody_signal(PulseServer::kRateHz, 60'000));
  const auto program = sound.play_into(PulseServer::kSecondSpeaker,
                                       test::Tone(kToneHz, PulseServer::kRateHz).next_ms(60'000));
  test::TempFolder folder;
  const auto service = start_service(folder);
  const auto sharing =
      start_member(folder, sound, 1, 120, kSilentMicrophone, kFarSpeaker, {"--system-sound", ""});
  const auto listening =
      start_member(folder, sound, 2, 120, PulseServer::kMicrophone, kListeningSpeaker);
  test::Samples heard;
  ASSERT_TRUE(test::wait_until([&] {
    heard = sound.record_sink(kFarSpeaker, std::chrono::milliseconds(500));
    return test::rms(heard) > kVoiceRms;
  })) << "the call is not up: rms "
      << test::rms(heard);
  heard = sound.record_sink(kListeningSpeaker, std::chrono::milliseconds(500));
  EXPECT_LT(test::tone_share(heard, PulseServer::kRateHz, kToneHz), 0.1) << "before the change";

  ASSERT_TRUE(sound.pactl({"set-default-sink", PulseServer::kSecondSpeaker}));
  heard = sound.record_sink(kListeningSpeaker, std::chrono::milliseconds(1000));
  const test::Samples last(heard.end() - PulseServer::kRateHz * 4 / 10, heard.end());
  EXPECT_GT(test::tone_share(last, PulseServer::kRateHz, kToneHz), 0.5);

  sharing->send_signal(SIGINT);
  listening->send_signal(SIGINT);
  EXPECT_EQ(sharing->wait(std::chrono::seconds(60)), 0) << sharing->output();
  EXPECT_EQ(listening->wait(std::chrono::seconds(60)), 0) << listening->output();
}

// The last speaker goes while the hook's private sink is there, which the server then makes its
// default: the call's sound, which follows the default, must not play into it, where the hook
// would record it for the members. Once the server has moved the stream, a second is long enough
// for the player to have failed and its restarts to have found no speaker.
TEST(Devices, TheCallsSoundNeverPlaysIntoAPrivateSinkWhenTheLastSpeakerGoes) {
  constexpr char kHookSink[] = "plax_hook_1_1";  // As the hook names its sink for a program
  PulseServer sound;
  ASSERT_NO_FATAL_FAILURE(add_sink(sound, kHookSink));
  ASSERT_TRUE(sound.pactl({"set-default-sink", PulseServer::kSpeaker}));
  test::TempFolder folder;
  const auto service = start_service(folder);
  const auto sending = start_member(folder, sound, 1, 120, {});
  const auto listening = start_member(folder, sound, 2, 120, PulseServer::kMicrophone, "");
  test::Samples heard;
  ASSERT_TRUE(test::wait_until([&] {
    heard = sound.record_sink(PulseServer::kSpeaker, std::chrono::milliseconds(500));
    return test::rms(heard) > kVoiceRms;
  })) << "the call is not up: rms "
      << test::rms(heard);

  for (const char* sink :
       {PulseServer::kSpeaker, PulseServer::kSecondSpeaker, "plax_test_microphone_feed"}) {
    ASSERT_NO_FATAL_FAILURE(remove_sink(sound, sink));
  }
  const auto gone = std::chrono::steady_clock::now();
  (void)test::wait_until(
      [&] { return std::chrono::steady_clock::now() >= gone + std::chrono::seconds(1); });
  heard = sound.record_sink(kHookSink, std::chrono::milliseconds(1000));
  EXPECT_LT(test::rms(heard), 5);

  sending->send_signal(SIGINT);
  listening->send_signal(SIGINT);
  EXPECT_EQ(sending->wait(std::chrono::seconds(60)), 0) << sending->output();
  EXPECT_EQ(listening->wait(std::chrono::seconds(60)), 0) << listening->output();
}

}  // namespace
}  // namespace plax
