// The PulseAudio layer against a private server.
#include "platform/pulse/endpoint.h"

#include <gtest/gtest.h>

#include "platform/pulse/private_sink.h"
#include "support/devices/pulse_server.h"
#include "support/wait.h"

namespace plax::pulse {
namespace {

using test::PulseServer;

TEST(PulseEndpointTest, ListsDevicesWithoutMonitorsOrPrivateSinks) {
  PulseServer server;
  const PrivateSink hook_sink(1);
  const auto sources = list_endpoints(Direction::kCapture);
  const auto sinks = list_endpoints(Direction::kPlayback);
  ASSERT_TRUE(sources && sinks);
  ASSERT_EQ(sources->size(), 1u);
  EXPECT_EQ((*sources)[0].id, PulseServer::kMicrophone);
  ASSERT_EQ(sinks->size(), 3u);  // the private one is left out
  for (const auto& sink : *sinks) EXPECT_FALSE(sink.id.starts_with(PrivateSink::kNamePrefix));
  EXPECT_TRUE(server_reachable());
}

TEST(PulseEndpointTest, FindsAnExactNameBeforeAPrefix) {
  PulseServer server;
  // "plax_test_speaker" is a prefix of this one, which comes later in the list.
  ASSERT_TRUE(server.pactl(
      {"load-module", "module-null-sink", "norewinds=1", "sink_name=plax_test_speaker2"}));
  struct Case {
    const char* path;
    const char* found;
  };
  const Case cases[] = {{"plax_test_speaker", "plax_test_speaker"},
                        {"plax_test_speaker2", "plax_test_speaker2"},
                        {"plax_test_head", "plax_test_headset"},
                        {"", "plax_test_speaker"}};
  for (const Case& c : cases) {
    const auto endpoint = FindAudioEndpoint(Direction::kPlayback, c.path);
    ASSERT_TRUE(endpoint) << c.path;
    EXPECT_EQ(endpoint->info().id, c.found) << c.path;
  }
  EXPECT_FALSE(FindAudioEndpoint(Direction::kPlayback, "nothing"));
}

TEST(PulseEndpointTest, SetsAndReadsAMicrophonesLevel) {
  PulseServer server;
  const auto microphone = FindAudioEndpoint(Direction::kCapture, PulseServer::kMicrophone);
  ASSERT_TRUE(microphone);
  ASSERT_TRUE(microphone->set_volume(0.5));
  const auto level = microphone->volume();
  ASSERT_TRUE(level);
  EXPECT_NEAR(*level, 0.5, 0.01);
}

TEST(PulseEndpointTest, AStreamFailsWhenItsDeviceGoesInsteadOfMoving) {
  PulseServer server;
  const auto speaker = FindAudioEndpoint(Direction::kPlayback, PulseServer::kSecondSpeaker);
  ASSERT_TRUE(speaker);
  const auto stream = speaker->open_record({48000, 1, SampleFormat::kInt16}, {});
  ASSERT_TRUE(stream);
  const std::string modules = server.pactl({"list", "short", "modules"}).value_or("");
  const size_t at = modules.find(std::string("sink_name=") + PulseServer::kSecondSpeaker);
  ASSERT_NE(at, std::string::npos);
  const size_t line = modules.rfind('\n', at);
  ASSERT_TRUE(server.pactl(
      {"unload-module", modules.substr(line + 1, modules.find('\t', line + 1) - line - 1)}));
  Bytes packet;
  EXPECT_TRUE(test::wait_until([&] {
    try {
      stream->read_packet(packet);
      return false;
    } catch (const Error&) {
      return true;
    }
  }));
}

TEST(PulseEndpointTest, NoServerListsNothing) {
  setenv("PULSE_SERVER", "unix:/nonexistent/plax/native", 1);
  EXPECT_FALSE(server_reachable());
  EXPECT_FALSE(list_endpoints(Direction::kCapture));
  EXPECT_FALSE(FindAudioEndpoint(Direction::kPlayback, ""));
}

}  // namespace
}  // namespace plax::pulse
