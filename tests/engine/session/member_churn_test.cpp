// A long meeting in which others come and go: a member who stays keeps records only of those who
// are there.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/session/session_media.h"
#include "media_client.h"
#include "service/service.h"
#include "support/wait.h"

namespace plax::test {
namespace {

TEST(MemberChurnTest, WhatTheStayingMemberKeepsOfTheOthersLeavesWithThem) {
  service::Service service;
  const auto address = std::vector{service.relay().address()};
  const auto member = [&](uint64_t uid) {
    return std::make_unique<MediaClient>(uid, address, MediaOptions{.meeting = true});
  };
  auto stays = member(1);
  ASSERT_TRUE(stays->await("login 200"));
  SessionMedia* media = stays->session().media();
  ASSERT_NE(media, nullptr);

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

}  // namespace
}  // namespace plax::test
