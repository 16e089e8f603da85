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

// The QoS layer stops or resumes the high layer on a thread of its own, while a new list of the
// members' subscriptions may be on its way to the call on the session thread. Whatever the order,
// the list that the call hears last must name the layers that the two changes leave wanted.
struct RaceCase {
  const char* name;
  bool paused_before;
  std::string last;
};

TEST(PausedHighStream, TheLastListThatTheCallHearsHoldsAPauseFromAnotherThread) {
  const RaceCase cases[] = {
      {"paused as the list changes", false, "wanted layers 0 2"},
      {"resumed as the list changes", true, "wanted layers 0"},
  };
  for (const RaceCase& test : cases) {
    SCOPED_TRACE(test.name);
    service::Service service;
    const auto relays = std::vector{service.relay().address()};
    MediaClient owner(1, relays, {.meeting = true});
    MediaClient high_viewer(2, relays, {.meeting = true}), low_viewer(3, relays, {.meeting = true});
    ASSERT_TRUE(high_viewer.await_streams(1, kHigh) && low_viewer.await_streams(1, kLow));
    ASSERT_TRUE(owner.await("wanted layers 0 2"));
    SessionMedia* const media = owner.session().media();
    ASSERT_NE(media, nullptr);
    const uint32_t low = media->qos().get_ssrc_by_simulcast_res(kLow);
    const uint32_t high = media->qos().get_ssrc_by_simulcast_res(kHigh);
    if (test.paused_before) {
      const auto done = std::make_shared<std::atomic<bool>>(false);
      owner.session().run_on_media([low, high, done](SessionMedia& on_session_thread) {
        on_session_thread.stream_signalling().on_high_stream_state(low, high, true);
        *done = true;
      });
      ASSERT_TRUE(wait_until([&done] { return done->load(); }));
    }
    const auto lists = [&owner] {
      std::vector<std::string> lists;
      for (const std::string& event : owner.events()) {
        if (event.starts_with("wanted layers")) lists.push_back(event);
      }
      return lists;
    };
    const size_t lists_before = lists().size();

    // The low viewer turns to the high layer, and the session thread is held as it tells the call
    // of the list without the low layer, while the QoS layer's thread changes the high layer.
    owner.hold_next_wanted_list();
    low_viewer.subscribe(1, kHigh);
    ASSERT_TRUE(owner.await_held_wanted_list());
    media->stream_signalling().on_high_stream_state(low, high, !test.paused_before);
    owner.release_wanted_list();
    ASSERT_TRUE(wait_until([&] { return lists().size() >= lists_before + 2; }));
    EXPECT_EQ(lists().back(), test.last);
  }
}

}  // namespace
}  // namespace plax::test
