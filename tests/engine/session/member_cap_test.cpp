// A relay that brings a meeting more member ids than any meeting has: the call keeps what its cap
// allows, refuses the next id, and still takes every packet of the members that it keeps.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "control_client.h"
#include "engine/protocol/media_messages.h"
#include "engine/protocol/peer_messages.h"
#include "engine/protocol/relay_messages.h"
#include "engine/session/member_roster.h"
#include "engine/session/session_media.h"
#include "media_client.h"
#include "net/event_loop_thread.h"
#include "net/udp_test_sock.h"
#include "support/wait.h"

namespace plax::test {
namespace {

constexpr uint64_t kUid = 7;
constexpr uint64_t kFirstGuest = 1'000;
constexpr size_t kCap = MemberRoster::kMaxMembersPerMeeting;

// Stands where the relay is: it answers the login and then sends what the test says.
class ScriptedRelay {
 public:
  ScriptedRelay() {
    socket_.open_without_proxy(Net::AddressFamily::kIpv4, {"127.0.0.1", 0});
    thread_.start_loop();
  }
  ~ScriptedRelay() { thread_.stop(); }

  Net::InetAddress address() const { return socket_.local_address(); }

  // Waits for the session's login, and accepts it.
  [[nodiscard]] bool accept_login() {
    if (!wait_until([this] { return session_address().has_value(); })) return false;
    send(Command::kTurnRes, with_code(TurnRes(), LoginResInfo::kOk), kChannelId, kUid);
    return true;
  }
  // Audio from `uid`, as the relay forwards a member's.
  void send_audio_from(uint64_t uid) {
    send(Command::kAudio, TurnData(MediaClient::audio_packet(1)), uid, kChannelId);
  }
  void send_logout_from(uint64_t uid) {
    send(Command::kLogout, TurnLogoutNew_2(), uid, kChannelId);
  }
  // Returns once the session has handled all that was sent before: it reads in order, and answers
  // the probe last.
  [[nodiscard]] bool sync() {
    send(Command::kTurnRttReq, UdpRttReq(), kChannelId, kUid);
    const size_t expected = ++probes_;
    return wait_until([&] {
      const std::lock_guard lock(mutex_);
      return probe_answers_ >= expected;
    });
  }

 private:
  static TurnRes with_code(TurnRes answer, uint16_t code) {
    answer.code = code;
    return answer;
  }
  std::optional<Net::InetAddress> session_address() const {
    const std::lock_guard lock(mutex_);
    return session_;
  }
  void send(Command command, const auto& body, uint64_t src_id, uint64_t channel_id) {
    socket_.send_to(*session_address(),
                    wire::make_datagram(
                        SUPER_HEADER(command, src_id, address().to_key(), channel_id), body));
  }
  void on_datagram(const Net::InetAddress& from, ByteView datagram) {
    const auto header = wire::parse<SUPER_HEADER>(datagram);
    if (!header) return;
    const std::lock_guard lock(mutex_);
    if (header->command == Command::kTurnReq && !session_) session_ = from;
    if (header->command == Command::kTurnRttRes) ++probe_answers_;
  }

  mutable std::mutex mutex_;  // Guards the two below.
  std::optional<Net::InetAddress> session_;
  size_t probe_answers_ = 0;
  size_t probes_ = 0;
  BASE::EventLoopThread thread_{"scripted relay"};
  UdpTestSock socket_{thread_.loop(), [this](const Net::InetAddress& from, ByteView datagram) {
                        on_datagram(from, datagram);
                      }};
};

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

  ScriptedRelay relay;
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
  })) << media->members().size() << " members";
  EXPECT_TRUE(client.await("join " + std::to_string(last)));

  speak(kFirstGuest, next + 1);
  ASSERT_TRUE(relay.sync());
  EXPECT_EQ(media->members().size(), kCap);
  EXPECT_EQ(media->members().find(next), nullptr);
  EXPECT_EQ(client.count("join " + std::to_string(next)), 0u);
  // The members kept are still heard: all of them are still there after a check.
  ASSERT_NE(media->members().find(kFirstGuest), nullptr);

  // A member that leaves makes room for a new one.
  relay.send_logout_from(kFirstGuest);
  ASSERT_TRUE(client.await("leave " + std::to_string(kFirstGuest)));
  speak(kFirstGuest + 1, next + 1);
  ASSERT_TRUE(relay.sync());
  EXPECT_NE(media->members().find(next), nullptr);
  EXPECT_TRUE(client.await("join " + std::to_string(next)));
}

}  // namespace
}  // namespace plax::test
