// A call between sound devices: a tone played into one member's microphone comes out of the other
// member's speaker. Both are null devices of a private PulseAudio server.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/json.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/devices/pulse_server.h"
#include "support/media/test_audio.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace plax {
namespace {

using test::PulseServer;

constexpr double kToneHz = 1000;

TEST(Devices, FromAMicrophoneToAnotherMembersSpeaker) {
  PulseServer sound;
  test::TempFolder folder;
  test::ChildProcess service({test::built_program("plax-service").string(), "--settings-out",
                              (folder / "server.json").string()});
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(folder / "server.json"); }));
  const auto feed =
      sound.play_into_microphone(test::Tone(kToneHz, PulseServer::kRateHz).next_ms(30'000));

  const auto member = [&](int uid, const char* speaker) {
    return std::make_unique<test::ChildProcess>(
        std::vector<std::string>{test::built_program("plax-call").string(), "--settings",
                                 (folder / "server.json").string(), "--uid", std::to_string(uid),
                                 "--duration", "8", "--devices", "--microphone",
                                 PulseServer::kMicrophone, "--speaker", speaker, "--data",
                                 (folder / ("data-" + std::to_string(uid))).string(), "--quiet"},
        sound.environment());
  };
  const auto speaking = member(1, PulseServer::kSpeaker);
  const auto listening = member(2, PulseServer::kSecondSpeaker);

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

}  // namespace
}  // namespace plax
