// A long call on a poor network logs in again and again. Each relogin must leave what it found.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "engine/session/session_media.h"
#include "engine/signalling/ssrc.h"
#include "media_client.h"
#include "service/service.h"
#include "support/wait.h"

namespace plax::test {
namespace {

using enum VideoSimulcastRes;

size_t entries_in(const char* folder) {
  return std::ranges::distance(std::filesystem::directory_iterator(folder));
}

class ReloginChurnTest : public testing::TestWithParam<bool> {
 protected:
  std::unique_ptr<MediaClient> client(uint64_t uid) {
    return std::make_unique<MediaClient>(uid, std::vector{relay_.address()},
                                         MediaOptions{.meeting = GetParam()});
  }

  service::Service service_;
  service::Relay& relay_ = service_.relay();
};

INSTANTIATE_TEST_SUITE_P(Meeting, ReloginChurnTest, testing::Bool());

TEST_P(ReloginChurnTest, RelogsLeaveNoThreadsOrDescriptors) {
  auto a = client(1);
  auto b = client(2);
  ASSERT_TRUE(b->await_streams(1, kHigh) && a->await("wanted 0"));
  uint32_t number = 0;
  // Media that flows starts the threads that it needs, once.
  const auto flows = [&] {
    const size_t before = b->video_from(1).size();
    return wait_until([&] {
      a->send_audio(MediaClient::audio_packet(number));
      a->send_video(MediaClient::video_frame(number, 2000, number % 10 == 0), kHigh,
                    number % 10 == 0);
      ++number;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return b->video_from(1).size() >= before + 3;
    });
  };
  ASSERT_TRUE(flows());
  const size_t threads = entries_in("/proc/self/task");
  const size_t descriptors = entries_in("/proc/self/fd");

  constexpr size_t kRelogins = 30;
  for (size_t round = 0; round < kRelogins; ++round) {
    a->session().relogin();
    ASSERT_TRUE(a->await("login 200", round + 2));
  }
  ASSERT_TRUE(flows());
  EXPECT_LE(entries_in("/proc/self/task"), threads);
  EXPECT_LE(entries_in("/proc/self/fd"), descriptors);
}

// The relay has forgotten us, as one does after a silence, and gives the relogin a new server id:
// our own streams are numbered afresh, and what the old numbers stood for must go.
TEST_P(ReloginChurnTest, ANewServerIdLeavesNothingOfTheOldStreams) {
  auto a = client(1);
  ASSERT_TRUE(a->await("published 0"));
  const uint32_t first = relay_.member(1)->svr_uid;
  {
    auto successor = client(1);  // The same uid, a new member to the relay.
    ASSERT_TRUE(wait_until([&] { return relay_.member(1)->svr_uid != first; }));
  }
  a->session().relogin();
  ASSERT_TRUE(a->await("login 200", 2) && a->await("published 0", 2));
  const uint32_t now = relay_.member(1)->svr_uid;
  ASSERT_NE(now, first);
  QosEncapLayer& qos = a->session().media()->qos();
  EXPECT_EQ(qos.get_ssrc_by_simulcast_res(kHigh), video_ssrc(now, 0, kHigh));
  EXPECT_EQ(qos.get_ssrc_by_simulcast_res(kLow), video_ssrc(now, 0, kLow));
}

// Whatever our QoS layer records of a stream, from the QP of its frames to the rates by which it
// grades the uplink, goes with the stream. Each relogin after a long silence may renumber them.
TEST_P(ReloginChurnTest, ANewServerIdLeavesNoRecordOfTheOldStreams) {
  auto a = client(1);
  auto b = client(2);
  ASSERT_TRUE(b->await_streams(1, kHigh) && a->await("wanted 0"));
  QosEncapLayer& qos = a->session().media()->qos();
  uint32_t number = 0;
  // Long enough for the uplink to be graded, every two seconds.
  const auto send_video = [&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    while (std::chrono::steady_clock::now() < until) {
      a->send_video(MediaClient::video_frame(number, 2000, number % 10 == 0), kHigh,
                    number % 10 == 0);
      ++number;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  const auto own_streams = [&](uint32_t svr_uid) {
    return std::set{video_ssrc(svr_uid, 0, kHigh), video_ssrc(svr_uid, 0, kLow)};
  };
  send_video();
  const uint32_t first = relay_.member(1)->svr_uid;
  ASSERT_EQ(qos.streams_on_record(), own_streams(first));

  constexpr size_t kRenumberings = 2;
  for (size_t round = 0; round < kRenumberings; ++round) {
    const uint32_t before = relay_.member(1)->svr_uid;
    {
      auto successor = client(1);
      ASSERT_TRUE(wait_until([&] { return relay_.member(1)->svr_uid != before; }));
    }
    a->session().relogin();
    ASSERT_TRUE(a->await("login 200", round + 2) && a->await("published 0", round + 2));
    send_video();
  }
  EXPECT_EQ(qos.streams_on_record(), own_streams(relay_.member(1)->svr_uid));
}

// A publish that the relay never got, made just before it forgot us, is still waiting for its
// answer when we log in again under a new server id, and is sent once more with the old numbers.
// Granted, it must not bring them back: we stay published under the new ones, and are received.
TEST_P(ReloginChurnTest, APublishStillOpenAcrossANewServerIdLeavesTheNewStreamsInPlace) {
  auto a = client(1);
  auto b = client(2);
  ASSERT_TRUE(b->await_streams(1, kHigh) && a->await("published 0"));
  const uint32_t first = relay_.member(1)->svr_uid;

  // The session takes the publish before any answer that the open link lets through.
  relay_.set_link(1, {.up = {.loss_percent = 100}});
  a->session().set_video_simulcast({{kHigh, {640, 360, 15}}, {kLow, {320, 180, 15}}});
  relay_.forget(1);
  relay_.set_link(1, {});
  // Asked to log in again at its next keep-alive; the old request and the new one are answered.
  ASSERT_TRUE(a->await("relogin 200") && a->await("published 0", 3));
  const uint32_t now = relay_.member(1)->svr_uid;
  ASSERT_NE(now, first);

  const std::set<uint32_t> own_streams{video_ssrc(now, 0, kHigh), video_ssrc(now, 0, kLow)};
  const auto published_at_relay = [&] {
    const auto member = relay_.member(1);
    return member ? std::set(member->published_ssrcs.begin(), member->published_ssrcs.end())
                  : std::set<uint32_t>{};
  };
  std::set<uint32_t> wanted = own_streams;
  wanted.insert(audio_ssrc(now, 0));
  EXPECT_TRUE(wait_until([&] { return published_at_relay() == wanted; }));
  QosEncapLayer& qos = a->session().media()->qos();
  EXPECT_EQ(qos.get_ssrc_by_simulcast_res(kHigh), video_ssrc(now, 0, kHigh));
  EXPECT_EQ(qos.get_ssrc_by_simulcast_res(kLow), video_ssrc(now, 0, kLow));

  const size_t before = b->video_from(1).size();
  uint32_t number = 0;
  EXPECT_TRUE(wait_until([&] {
    a->send_video(MediaClient::video_frame(number, 2000, number % 10 == 0), kHigh,
                  number % 10 == 0);
    ++number;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return b->video_from(1).size() >= before + 3;
  }));
  EXPECT_EQ(qos.streams_on_record(), own_streams);
}

// The other side of it: a member who stays in the call with its streams numbered afresh is
// received with the new streams in place of the old.
TEST_P(ReloginChurnTest, AMemberRenumberedByItsReloginKeepsOnlyItsNewStreamsHere) {
  auto a = client(1);
  auto b = client(2);
  ASSERT_TRUE(b->await_streams(1, kHigh));
  const std::shared_ptr<Member> seen = b->session_member(1);
  ASSERT_NE(seen, nullptr);
  const size_t streams = seen->video_streams().size();
  const uint32_t first = relay_.member(1)->svr_uid;
  {
    auto successor = client(1);
    ASSERT_TRUE(wait_until([&] { return relay_.member(1)->svr_uid != first; }));
  }
  a->session().relogin();
  ASSERT_TRUE(a->await("login 200", 2) && a->await("published 0", 2));
  ASSERT_TRUE(wait_until([&] { return b->count("publishes 1") >= 2; }));
  // On a slow machine the member may have timed out while the successor held its place, and come
  // back as a new record; either way the record in use holds the new streams only.
  const std::shared_ptr<Member> now = b->session_member(1);
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->video_streams().size(), streams);

  const size_t before = b->video_from(1).size();
  uint32_t number = 0;
  EXPECT_TRUE(wait_until([&] {
    a->send_video(MediaClient::video_frame(number, 2000, number % 10 == 0), kHigh,
                  number % 10 == 0);
    ++number;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return b->video_from(1).size() >= before + 3;
  }));
}

}  // namespace
}  // namespace plax::test
