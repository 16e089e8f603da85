// Which member a two-party call shows as its peer, and whose echoes say where the peer is punched.
// The relay passes on echoes under any id, so these tests speak through a scripted relay.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "control_client.h"
#include "datagram_port.h"
#include "engine/protocol/peer_messages.h"
#include "engine/protocol/relay_messages.h"
#include "engine/session/peer_echo.h"

namespace plax::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kUid = 7;
constexpr uint64_t kPeerId = 8;
constexpr uint64_t kStrangerId = 9;
constexpr uint64_t kRestartedPeerId = 11;

class ShownPeerTest : public testing::Test {
 protected:
  void SetUp() override {
    SessionConfig config = control_config(kUid, {relay_.address()});
    config.punching = true;
    client_.emplace(config);
    to_ = client_->address();
    ASSERT_TRUE(relay_.await(Command::kTurnReq));
    TurnRes accepted;
    accepted.code = 200;
    relay_.send(to_, Command::kTurnRes, accepted, kChannelId, kUid);
    ASSERT_TRUE(client_->await("login 200"));
  }

  // Through the relay, in the name of `uid`, which says that it may be reached at `reached_at`.
  void echo(uint64_t uid, const std::string& identity, const DatagramPort& reached_at) {
    SuperCallEcho echo;
    echo.local_addr_keys = {reached_at.address().to_key()};
    echo.public_addr_key = reached_at.address().to_key();
    echo.props.set("i", identity);
    relay_.send(to_, Command::kEcho, echo, uid, kChannelId);
  }
  // Media through the relay, which passes on the media of the channel's members only.
  void audio(uint64_t uid) {
    relay_.send(to_, Command::kAudio, TurnData(Bytes(20, 1)), uid, kChannelId);
  }
  void heart(uint64_t uid, const std::string& identity) {
    SuperCallEchoHeart heart;
    heart.props.set("i", identity);
    relay_.send(to_, Command::kEchoHeart, heart, uid, kChannelId);
  }

  // The joins that everything sent so far has caused: the session reads the relay's datagrams in
  // order, and answers this probe after them.
  std::vector<std::string> new_joins() {
    relay_.send(to_, Command::kTurnRttReq, UdpRttReq(), kChannelId, kUid);
    EXPECT_TRUE(relay_.await(Command::kTurnRttRes, ++probes_));
    std::vector<std::string> joins;
    const auto events = client_->events();
    for (auto event = events.begin() + std::exchange(seen_, std::ssize(events));
         event != events.end(); ++event) {
      if (event->starts_with("join") || event->starts_with("rejoin")) joins.push_back(*event);
    }
    return joins;
  }

  // Whether punches go on reaching `punched` while `spared` gets none.
  bool punched_while_spared(const DatagramPort& punched, const DatagramPort& spared) {
    const size_t target = punched.count(Command::kPunchReq) + 10;
    EXPECT_TRUE(wait_until([&] {
      return punched.count(Command::kPunchReq) >= target || spared.count(Command::kPunchReq) > 0;
    }));
    return spared.count(Command::kPunchReq) == 0 && punched.count(Command::kPunchReq) >= target;
  }

  static void pause(int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  DatagramPort relay_;
  DatagramPort peer_;
  DatagramPort restarted_peer_;
  DatagramPort stranger_;
  std::optional<ControlClient> client_;
  Net::InetAddress to_;

 private:
  size_t probes_ = 0;
  std::ptrdiff_t seen_ = 0;
};

TEST_F(ShownPeerTest, ANewIdWaitsForTheShownPeersQuietAndARestartStillReplacesIt) {
  echo(kPeerId, "1", peer_);
  EXPECT_THAT(new_joins(), ElementsAre("join 8"));

  // An id that echoes beside a peer that goes on sending is never shown, however long it keeps on.
  for (int i = 0; i < 6; ++i) {
    echo(kStrangerId, "9", stranger_);
    heart(kPeerId, "1");
    EXPECT_THAT(new_joins(), IsEmpty()) << i;
    pause(PeerEcho::kShownPeerQuietMs / 3);
  }

  // A peer that starts afresh under a new id has left the old one silent, and takes its place once
  // that has been quiet long enough.
  heart(kPeerId, "1");
  EXPECT_THAT(new_joins(), IsEmpty());
  const auto last_heard = Clock::now();
  echo(kRestartedPeerId, "2", restarted_peer_);
  EXPECT_THAT(new_joins(), IsEmpty());
  std::vector<std::string> joins;
  ASSERT_TRUE(wait_until([&] {
    echo(kRestartedPeerId, "2", restarted_peer_);
    joins = new_joins();
    if (joins.empty()) pause(PeerEcho::kShownPeerQuietMs / 10);
    return !joins.empty();
  }));
  EXPECT_THAT(joins, ElementsAre("join 11"));
  // The session counts the quiet in whole milliseconds of its own clock, which may round it up by
  // one, here and below.
  EXPECT_GE(Clock::now() - last_heard, std::chrono::milliseconds(PeerEcho::kShownPeerQuietMs - 1));

  // The old id, heard again while the new one is, takes nothing back.
  echo(kPeerId, "1", peer_);
  heart(kPeerId, "1");
  heart(kRestartedPeerId, "2");
  EXPECT_THAT(new_joins(), IsEmpty());
}

TEST_F(ShownPeerTest, AnIdThatOnlyEchoesGivesWayToThePeersMedia) {
  // The stranger's echo comes before any of the peer's, and it goes on echoing.
  echo(kStrangerId, "9", stranger_);
  ASSERT_THAT(new_joins(), ElementsAre("join 9"));
  const auto stranger_shown = Clock::now();
  echo(kPeerId, "1", peer_);
  EXPECT_THAT(new_joins(), IsEmpty());

  // The peer's media takes the place once the stranger has sent none for as long, which bounds too
  // how soon the place changes hands again.
  std::vector<std::string> joins;
  ASSERT_TRUE(wait_until([&] {
    echo(kStrangerId, "9", stranger_);
    audio(kPeerId);
    joins = new_joins();
    if (joins.empty()) pause(PeerEcho::kShownPeerQuietMs / 10);
    return !joins.empty();
  }));
  EXPECT_THAT(joins, ElementsAre("join 8"));
  EXPECT_GE(Clock::now() - stranger_shown,
            std::chrono::milliseconds(PeerEcho::kShownPeerQuietMs - 1));

  // The stranger's echoes beside the peer's media take nothing back, and announce nothing.
  for (int i = 0; i < 6; ++i) {
    echo(kStrangerId, "9", stranger_);
    audio(kPeerId);
    EXPECT_THAT(new_joins(), IsEmpty()) << i;
    pause(PeerEcho::kShownPeerQuietMs / 3);
  }
  echo(kPeerId, "1", peer_);
  EXPECT_THAT(new_joins(), IsEmpty());
}

TEST_F(ShownPeerTest, AnEchoFromAnotherIdChangesNothingThatIsPunched) {
  echo(kPeerId, "1", peer_);
  ASSERT_THAT(new_joins(), ElementsAre("join 8"));
  ASSERT_TRUE(peer_.await(Command::kPunchReq));

  // A new id beside the peer announces nothing.
  echo(kStrangerId, "9", stranger_);
  heart(kPeerId, "1");
  EXPECT_TRUE(punched_while_spared(peer_, stranger_));

  // The echo of an id that has just taken the place is the shown peer's own.
  pause(PeerEcho::kShownPeerQuietMs + 100);
  echo(kRestartedPeerId, "2", restarted_peer_);
  ASSERT_THAT(new_joins(), ElementsAre("join 11"));
  EXPECT_TRUE(punched_while_spared(restarted_peer_, stranger_));

  // A member that the call no longer shows announces nothing either.
  heart(kRestartedPeerId, "2");
  echo(kPeerId, "1", stranger_);
  EXPECT_THAT(new_joins(), IsEmpty());
  EXPECT_TRUE(punched_while_spared(restarted_peer_, stranger_));
}

}  // namespace
}  // namespace plax::test
