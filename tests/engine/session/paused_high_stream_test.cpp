#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/session_media.h"
#include "media_client.h"
#include "service/service.h"
#include "support/wait.h"

namespace plax::test {
namespace {

using enum VideoSimulcastRes;

// The QoS layer pauses our high layer for a weak uplink and later resumes it. The call sends a
// layer only while it hears that somebody takes it, so it must hear of the low layer that stands
// in for the paused one, also when nobody takes the low layer itself, and of its end.
struct PauseCase {
  const char* name;
  std::vector<VideoSimulcastRes> viewer_layers;  // One viewer for each.
  std::string before;
  std::string paused;
  std::string resumed;
};

TEST(PausedHighStream, TheCallHearsOfTheLowLayerThatStandsInAndOfItsEnd) {
  const PauseCase cases[] = {
      {"nobody takes the low layer",
       {kHigh},
       "wanted layers 0",
       "wanted layers 0 2",
       "wanted layers 0"},
      {"a viewer takes the low layer too",
       {kHigh, kLow},
       "wanted layers 0 2",
       "wanted layers 0 2",
       "wanted layers 0 2"},
  };
  for (const PauseCase& test : cases) {
    SCOPED_TRACE(test.name);
    service::Service service;
    const auto relays = std::vector{service.relay().address()};
    MediaClient owner(1, relays, {.meeting = true});
    std::vector<std::unique_ptr<MediaClient>> viewers;
    for (const VideoSimulcastRes layer : test.viewer_layers) {
      viewers.push_back(
          std::make_unique<MediaClient>(2 + viewers.size(), relays, MediaOptions{.meeting = true}));
      ASSERT_TRUE(viewers.back()->await_streams(1, layer));
    }
    ASSERT_TRUE(owner.await(test.before));

    // The state changes on the session thread, which tells the call before it takes the next task.
    const auto set_paused = [&owner](bool paused) {
      const auto done = std::make_shared<std::atomic<bool>>(false);
      owner.session().run_on_media([paused, done](SessionMedia& media) {
        media.stream_signalling().on_high_stream_state(media.qos().get_ssrc_by_simulcast_res(kLow),
                                                       media.qos().get_ssrc_by_simulcast_res(kHigh),
                                                       paused);
        *done = true;
      });
      return wait_until([&done] { return done->load(); });
    };
    const auto newest_list = [&owner] {
      const std::vector<std::string> events = owner.events();
      const auto list = std::ranges::find_if(
          events.rbegin(), events.rend(),
          [](const std::string& event) { return event.starts_with("wanted layers"); });
      return list == events.rend() ? std::string() : *list;
    };
    ASSERT_TRUE(set_paused(true));
    EXPECT_EQ(newest_list(), test.paused);
    ASSERT_TRUE(set_paused(false));
    EXPECT_EQ(newest_list(), test.resumed);
  }
}

}  // namespace
}  // namespace plax::test
