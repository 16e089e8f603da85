// A long meeting in which the application changes its mind again and again: it subscribes to a
// member's video, switches the layer, lets it go, and withdraws and publishes its own, while the
// media flows. Each round must leave what it found, here and at the service.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "engine/session/session_media.h"
#include "media_client.h"
#include "service/service.h"
#include "support/wait.h"

namespace plax::test {
namespace {

using enum VideoSimulcastRes;

size_t entries_in(const char* folder) {
  return std::ranges::distance(std::filesystem::directory_iterator(folder));
}

std::string result(const char* what, VideoSimulcastRes layer) {
  return std::string(what) + " 1 " + std::to_string(static_cast<int>(layer)) + " 0";
}

// Member 1 publishes both layers and sends on them; member 2 watches.
class PubSubChurnTest : public testing::Test {
 protected:
  void SetUp() override {
    publisher = member(1);
    watcher = member(2);
    // Asked for through the session alone, so that nothing subscribes again by itself when the
    // publisher offers its video anew.
    ASSERT_TRUE(watcher->await("publishes 1"));
    sending = std::thread([this] {
      for (uint32_t number = 0; !stop; ++number) {
        const bool key = number % 15 == 0;
        publisher->send_audio(MediaClient::audio_packet(number));
        publisher->send_video(MediaClient::video_frame(number, 3000, key), kHigh, key);
        publisher->send_video(MediaClient::video_frame(number, 1000, key), kLow, key);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  void TearDown() override {
    stop = true;
    if (sending.joinable()) sending.join();
  }

  std::unique_ptr<MediaClient> member(uint64_t uid) {
    return std::make_unique<MediaClient>(uid, std::vector{service.relay().address()},
                                         MediaOptions{.meeting = true});
  }

  // Low, high, none; and every other round the publisher withdraws its video and offers it again.
  void round(size_t number) {
    MediaClient& w = *watcher;
    w.session().subscribe_video(1, kLow);
    ASSERT_TRUE(w.await(result("subscribed", kLow), number + 1));
    w.session().subscribe_video(1, kHigh);
    ASSERT_TRUE(w.await(result("subscribed", kHigh), number + 1));
    w.session().unsubscribe_video(1);
    ASSERT_TRUE(w.await(result("unsubscribed", kHigh), number + 1));
    if (number % 2 == 0) {
      publisher->session().unpublish_video();
      publisher->session().set_video_simulcast({{kHigh, {640, 360, 15}}, {kLow, {320, 180, 15}}});
      ASSERT_TRUE(publisher->await("published 0", number / 2 + 2));
    }
  }

  service::Service service;
  std::unique_ptr<MediaClient> publisher;
  std::unique_ptr<MediaClient> watcher;
  std::atomic<bool> stop = false;
  std::thread sending;
};

TEST_F(PubSubChurnTest, ChangingTheSubscriptionsAgainAndAgainKeepsNothingOfTheEarlierOnes) {
  ASSERT_NO_FATAL_FAILURE(round(0));
  SessionMedia& media = *watcher->session().media();
  const std::shared_ptr<Member> seen = watcher->session_member(1);
  ASSERT_NE(seen, nullptr);
  const size_t streams = seen->video_streams().size();
  const size_t threads = entries_in("/proc/self/task");
  const size_t descriptors = entries_in("/proc/self/fd");
  const auto offered = service.relay().member(1);
  ASSERT_TRUE(offered);

  constexpr size_t kRounds = 16;
  for (size_t number = 1; number < kRounds; ++number) ASSERT_NO_FATAL_FAILURE(round(number));

  const std::shared_ptr<Member> now = watcher->session_member(1);
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->video_streams().size(), streams);
  EXPECT_FALSE(media.signalling().IsSubscribed(1, kEveryStream));
  EXPECT_LE(media.statistics().members_on_record(), 1u);
  EXPECT_LE(entries_in("/proc/self/task"), threads);
  EXPECT_LE(entries_in("/proc/self/fd"), descriptors);
  // The service holds the publisher's streams once each, and no subscription of the watcher.
  EXPECT_TRUE(wait_until([&] {
    const auto at_service = service.relay().member(2);
    return at_service && at_service->subscribed_ssrcs.empty();
  }));
  const auto published = service.relay().member(1);
  ASSERT_TRUE(published);
  EXPECT_EQ(published->published_ssrcs, offered->published_ssrcs);

  // And the video still comes when it is asked for.
  const size_t before = watcher->video_from(1).size();
  watcher->session().subscribe_video(1, kHigh);
  EXPECT_TRUE(wait_until([&] { return watcher->video_from(1).size() >= before + 3; }));
}

}  // namespace
}  // namespace plax::test
