// A relay that brings a meeting more member ids, or a member more streams, than any meeting has:
// the call keeps what its caps allow, refuses the next, and still takes everything of what it
// keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/member_roster.h"
#include "engine/session/member_table.h"
#include "engine/session/published_streams.h"
#include "engine/session/session_media.h"
#include "media_client.h"
#include "scripted_meeting_relay.h"
#include "support/wait.h"

namespace plax::test {
namespace {

constexpr uint64_t kUid = 7;
constexpr uint64_t kFirstGuest = 1'000;
constexpr size_t kCap = MemberRoster::kMaxMembersPerMeeting;

// Every join asks for the lowest version among the members, which is kept as they come and go.
TEST(MemberTable, TheLowestVersionFollowsTheMembersThatComeAndGo) {
  MemberTable table;
  const auto member = [](uint64_t uid, uint8_t version) {
    return std::make_shared<Member>(uid, version, nullptr, MediaCiphers());
  };
  EXPECT_EQ(table.lowest_version(), kProtocolVersion);
  table.put(member(1, 40));
  table.put(member(2, 36));
  table.put(member(3, 60));  // Newer than ours counts as ours.
  EXPECT_EQ(table.lowest_version(), 36);
  table.put(member(2, 50));  // Comes back with another version.
  EXPECT_EQ(table.lowest_version(), 40);
  table.remove(1);
  EXPECT_EQ(table.lowest_version(), 50);
  EXPECT_TRUE(table.take_silent().empty());  // Both were heard at their making.
  ++table.find(3)->echo_count;
  EXPECT_EQ(table.take_silent().size(), 1u);  // Member 2 has been silent since.
  EXPECT_EQ(table.lowest_version(), kProtocolVersion);
  EXPECT_EQ(table.size(), 1u);
}

class MemberCapTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(relay.accept_login());
    ASSERT_TRUE(client.await("login 200"));
    media = client.session().media();
    ASSERT_NE(media, nullptr);
  }

  // Every guest in [first, end) speaks, which also keeps those known from timing out.
  void speak(uint64_t first, uint64_t end) {
    for (uint64_t uid = first; uid < end; ++uid) relay.send_audio_from(uid);
  }

  ScriptedMeetingRelay relay{kUid};
  MediaClient client{kUid, {relay.address()}, MediaOptions{.meeting = true}};
  SessionMedia* media = nullptr;
};

TEST_F(MemberCapTest, TheLastIdUnderTheCapIsTakenTheNextRefusedAndALeaveMakesRoom) {
  const uint64_t last = kFirstGuest + kCap - 1;
  const uint64_t next = last + 1;
  // The online check drops a member that stays silent for a period, so all keep speaking.
  ASSERT_TRUE(wait_until([&] {
    speak(kFirstGuest, next);
    return relay.sync() && media->members().size() == kCap;
  })) << media->members().size()
      << " members";
  EXPECT_TRUE(client.await("join " + std::to_string(last)));

  speak(kFirstGuest, next + 1);
  ASSERT_TRUE(relay.sync());
  EXPECT_EQ(media->members().size(), kCap);
  EXPECT_EQ(media->members().find(next), nullptr);
  EXPECT_EQ(client.count("join " + std::to_string(next)), 0u);
  // The media of the members kept still comes in.
  const auto kept = media->members().find(kFirstGuest);
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(wait_until([&] {
    relay.pump_signalling();
    relay.send_audio_from(kFirstGuest);
    return kept->counts.audio_broadcasts > 0;
  }));

  // A member that leaves makes room for a new one.
  relay.send_logout_from(kFirstGuest);
  ASSERT_TRUE(client.await("leave " + std::to_string(kFirstGuest)));
  speak(kFirstGuest + 1, next + 1);
  ASSERT_TRUE(relay.sync());
  EXPECT_NE(media->members().find(next), nullptr);
  EXPECT_TRUE(client.await("join " + std::to_string(next)));
}

// The loss windows of a member that has left are no longer kept.
TEST_F(MemberCapTest, WhatIsKeptOfAMembersPacketsLeavesWithIt) {
  for (const uint64_t uid : {kFirstGuest, kFirstGuest + 1}) {
    relay.send_audio_from(uid);
    relay.send_video_from(uid);
  }
  // The members' receive workers count what they sent.
  ASSERT_TRUE(wait_until([&] {
    relay.pump_signalling();
    for (const uint64_t uid : {kFirstGuest, kFirstGuest + 1}) {
      relay.send_audio_from(uid);
      relay.send_video_from(uid);
    }
    return media->net_monitor().members_on_record() == 2;
  }));
  ASSERT_EQ(media->members().size(), 2u);

  relay.send_logout_from(kFirstGuest);
  ASSERT_TRUE(client.await("leave " + std::to_string(kFirstGuest)));
  EXPECT_EQ(media->net_monitor().members_on_record(), 1u);
}

// One source of a member as its SSRCs number it: the layers 4 (high), 2 (middle) and 1 (low).
std::vector<uint32_t> layers_of(uint32_t base) {
  return {base | 0x14, base | 0x12, base | 0x11};
}

TEST_F(MemberCapTest, AMemberKeepsTheLayersOfItsTwoNewestNumberingsAndNoOtherStream) {
  constexpr uint64_t kGuest = kFirstGuest;
  speak(kGuest, kGuest + 1);
  ASSERT_TRUE(client.await("join " + std::to_string(kGuest)));
  const auto member = client.session_member(kGuest);
  ASSERT_NE(member, nullptr);
  const auto streams_when = [&](const std::vector<uint32_t>& announced, size_t expected) {
    relay.push_publications(kGuest, announced);
    return wait_until([&] {
      speak(kGuest, kGuest + 1);
      relay.pump_signalling();
      return member->video_streams().size() == expected;
    });
  };
  const auto has = [&](uint32_t ssrc) { return member->video(ssrc, MediaKind::kVideo) != nullptr; };

  // Two numberings of the source, as around a relogin, are taken whole.
  std::vector<uint32_t> announced = layers_of(0x1000);
  const std::vector<uint32_t> renumbered = layers_of(0x2000);
  announced.insert(announced.end(), renumbered.begin(), renumbered.end());
  ASSERT_TRUE(streams_when(announced, kMaxVideoStreamsPerMember)) << member->video_streams().size();
  EXPECT_TRUE(std::ranges::all_of(announced, has));

  // A third numbering, streams of no layer and hundreds more sources take nothing more: the two
  // newest numberings are kept, and the oldest is let go.
  for (uint32_t base = 0x3000; base < 0x3000 + 0x20 * 300; base += 0x20) {
    announced.push_back(base | 0x10);
    announced.push_back(base | 0x17);
  }
  const std::vector<uint32_t> newest = layers_of(0x9000);
  announced.insert(announced.end(), newest.begin(), newest.end());
  relay.push_publications(kGuest, announced);
  ASSERT_TRUE(wait_until([&] {
    speak(kGuest, kGuest + 1);
    relay.pump_signalling();
    return std::ranges::all_of(newest, has) && !has(0x1014);
  })) << member->video_streams().size()
      << " streams";
  EXPECT_EQ(member->video_streams().size(), kMaxVideoStreamsPerMember);
  EXPECT_TRUE(std::ranges::all_of(renumbered, has));
  EXPECT_FALSE(has(0x3010) || has(0x3017));

  // The member goes back to one numbering: the other's streams are freed.
  ASSERT_TRUE(streams_when(layers_of(0xA000), kMaxVideoLayersPerSource));
  EXPECT_TRUE(std::ranges::all_of(layers_of(0xA000), has));
}

}  // namespace
}  // namespace plax::test
