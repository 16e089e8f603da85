// A long meeting in which others come and go: a member who stays keeps records only of those who
// are there.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "engine/session/session_media.h"
#include "media_client.h"
#include "service/service.h"
#include "support/wait.h"

namespace plax::test {
namespace {

// Member 1 stays in a meeting while others come and go.
class MemberChurnTest : public testing::Test {
 protected:
  void SetUp() override {
    stays = member(1);
    ASSERT_TRUE(stays->await("login 200"));
    media = stays->session().media();
    ASSERT_NE(media, nullptr);
  }

  std::unique_ptr<MediaClient> member(uint64_t uid) {
    return std::make_unique<MediaClient>(uid, std::vector{service.relay().address()},
                                         MediaOptions{.meeting = true});
  }

  service::Service service;
  std::unique_ptr<MediaClient> stays;
  SessionMedia* media = nullptr;
};

TEST_F(MemberChurnTest, WhatTheStayingMemberKeepsOfTheOthersLeavesWithThem) {
  constexpr uint64_t kFirstGuest = 10;
  constexpr uint64_t kGuests = 3;
  for (uint64_t uid = kFirstGuest; uid < kFirstGuest + kGuests; ++uid) {
    auto guest = member(uid);
    ASSERT_TRUE(stays->await("join " + std::to_string(uid)));
    ASSERT_TRUE(guest->await("audio 0"));
    // The guest is on the statistics' record while it is there.
    ASSERT_TRUE(wait_until([&] {
      guest->send_audio(MediaClient::audio_packet(1));
      return media->statistics().members_on_record() == 1;
    }));
    guest->session().logout({});
    ASSERT_TRUE(stays->await("leave " + std::to_string(uid)));
    // A statistics tick comes every second.
    ASSERT_TRUE(wait_until([&] { return media->statistics().members_on_record() == 0; },
                           std::chrono::seconds(5)))
        << "guest " << uid << " is still on record";
  }
  EXPECT_TRUE(media->members().empty());
  EXPECT_TRUE(media->jitter_buffers().empty());
}

// The service grants a subscription that it hears of only after the member has gone. The grant
// must make nothing for it that its leave, which is over, would have removed.
TEST_F(MemberChurnTest, AGrantThatComesAfterTheMemberLeftKeepsNothingOfIt) {
  auto guest = member(10);
  ASSERT_TRUE(stays->await("publishes 10"));

  // The request is on its way to the service while the guest's logout overtakes it.
  service.relay().set_link(1, {.up = {.delay_ms = 600}});
  stays->subscribe(10, VideoSimulcastRes::kHigh);
  guest->session().logout({});
  const std::string granted =
      "subscribed 10 " + std::to_string(static_cast<int>(VideoSimulcastRes::kHigh)) + " 0";
  ASSERT_TRUE(stays->await("leave 10"));
  ASSERT_TRUE(stays->await(granted));
  const std::vector<std::string> events = stays->events();
  ASSERT_LT(std::ranges::find(events, "leave 10"), std::ranges::find(events, granted));

  EXPECT_TRUE(media->jitter_buffers().empty());
  EXPECT_EQ(media->subscribed_layer(10), std::nullopt);
  // Neither this client nor the service keeps the subscription.
  EXPECT_TRUE(wait_until([&] { return !media->signalling().IsSubscribed(10, kEveryStream); }));
  EXPECT_TRUE(wait_until([&] {
    const auto view = service.relay().member(1);
    return view && view->subscribed_ssrcs.empty();
  }));
}

}  // namespace
}  // namespace plax::test
