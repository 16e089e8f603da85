// The notification socket speaks for the relay, and any process on the machine can write to it: it
// takes what the host that was told its port sends, from the loopback address, and nothing else.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "control_client.h"
#include "datagram_port.h"
#include "engine/protocol/relay_messages.h"
#include "engine/session/session_thread.h"

namespace plax::test {
namespace {

constexpr uint64_t kUid = 7;
constexpr uint64_t kPeerId = 8;

// A media half that only counts the notices that a member left.
class LeaveCounter : public MediaPlane {
 public:
  LeaveCounter(const SessionServices& services, std::atomic<int>& leaves) {
    services.commands.add(Command::kLogout, Senders::kRelay | Senders::kLocal,
                          [&leaves](const RecvPacket&) { ++leaves; });
  }

  void start() override {}
  void stop() override {}
  void reset() override {}
  CallSummary finish_call() override { return {}; }
  void on_login_start() override {}
  void on_login_accepted(std::optional<int32_t>) override {}
  void on_logged_in() override {}
  void on_peer_connected(std::optional<uint8_t>) override {}
  void on_bypass_live(bool) override {}
  MemberFacts* find_member(uint64_t) override { return nullptr; }
  void add_member(uint64_t, uint8_t, bool) override {}
  void on_client_join(uint64_t, uint8_t) override {}
  void on_member_heard(uint64_t) override {}
  void on_peer_net_type(NetType) override {}
  void on_first_rtt(int) override {}
  void on_rtt(int) override {}
  void on_peer_loss_report(uint8_t, uint8_t) override {}
  void on_relay_loss_report(const TurnRefreshMultiRes&) override {}
  MediaStatus status() const override { return {}; }
};

class NotifySocketTest : public testing::Test {
 protected:
  // `told`: the host is told the socket's port, as a media engine would be.
  std::unique_ptr<SessionThreadPLAX> start_session(bool told) {
    SessionCallbacks callbacks;
    if (told) callbacks.on_notify_port = [](uint16_t) {};
    auto session = std::make_unique<SessionThreadPLAX>(
        control_config(kUid, {relay_.address()}), callbacks,
        [this](const SessionServices& services) {
          return std::make_unique<LeaveCounter>(services, leaves_);
        },
        brisk_timing());
    EXPECT_TRUE(session->start());
    return session;
  }

  // Once this returns, the session has read every datagram that was sent to it before the call. A
  // datagram that has been sent waits at the socket, which the next round of the loop reads before
  // it runs the tasks posted in the round before.
  static void settle(SessionThreadPLAX& session) {
    std::promise<void> done;
    session.context().post([&] { session.context().post([&] { done.set_value(); }); });
    done.get_future().wait();
  }

  void notice_from(DatagramPort& sender, const SessionThreadPLAX& session) {
    sender.send(session.notify_address(), Command::kLogout, TurnLogoutNew_2(), kPeerId, kChannelId);
  }

  DatagramPort relay_;
  DatagramPort host_;
  DatagramPort other_address_{"127.0.0.77"};
  std::atomic<int> leaves_ = 0;
};

TEST_F(NotifySocketTest, ItTakesNothingWhileItsPortIsToldToNoOne) {
  const auto session = start_session(/*told=*/false);
  for (int i = 0; i < 5; ++i) {
    notice_from(host_, *session);
    notice_from(other_address_, *session);
  }
  settle(*session);
  EXPECT_EQ(leaves_, 0);
}

TEST_F(NotifySocketTest, AToldHostsNoticesAreTakenFromTheLoopbackAddressOnly) {
  const auto session = start_session(/*told=*/true);
  notice_from(other_address_, *session);
  notice_from(host_, *session);
  // The socket reads in order, so the first was seen by then.
  ASSERT_TRUE(wait_until([&] { return leaves_ > 0; }));
  settle(*session);
  EXPECT_EQ(leaves_, 1);
}

}  // namespace
}  // namespace plax::test
