// Which member a two-party call shows as its peer, and whose echoes say where the peer is punched.
// The relay passes on echoes under any id, so these tests speak through a scripted relay.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "control_client.h"
#include "datagram_port.h"
#include "engine/protocol/media_messages.h"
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
// Codec lists, as the peers' echoes and heartbeats say them.
constexpr uint16_t kAudioCodecs = 452;
constexpr uint16_t kOtherAudioCodecs = 24;
constexpr uint16_t kNoAudioCodecs = 0;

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
  void echo(uint64_t uid, const std::string& identity, const DatagramPort& reached_at,
            uint16_t audio_codecs = kAudioCodecs) {
    SuperCallEcho echo;
    echo.state.capabilities.audio_codec_list = audio_codecs;
    echo.local_addr_keys = {reached_at.address().to_key()};
    echo.public_addr_key = reached_at.address().to_key();
    echo.props.set("i", identity);
    relay_.send(to_, Command::kEcho, echo, uid, kChannelId);
  }
  // Media through the relay, which passes on the media of the channel's members only.
  void audio(uint64_t uid) {
    relay_.send(to_, Command::kAudio, TurnData(Bytes(20, 1)), uid, kChannelId);
  }
  void heart(uint64_t uid, const std::string& identity, uint16_t audio_codecs = kAudioCodecs) {
    SuperCallEchoHeart heart;
    heart.state.capabilities.audio_codec_list = audio_codecs;
    heart.props.set("i", identity);
    relay_.send(to_, Command::kEchoHeart, heart, uid, kChannelId);
  }
  // A punch in the name of `uid`, request and answer, sent straight to the session.
  void punch(DatagramPort& from, uint64_t uid) {
    from.send(to_, Command::kPunchReq, UDPHoleReq(), uid, kChannelId);
    from.send(to_, Command::kPunchRes, UDPHoleRes(), uid, kChannelId);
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

  // Once it returns, `port` has counted what the session sent it before: a datagram sent to it
  // from here now is read after those.
  void settle(DatagramPort& port) {
    const size_t markers = port.count(kMarker);
    relay_.send(port.address(), kMarker, UdpRttReq(), kChannelId, kUid);
    EXPECT_TRUE(port.await(kMarker, markers + 1));
  }

  // Whether punches go on reaching `punched` while `spared` gets none from now on.
  bool punched_while_spared(DatagramPort& punched, DatagramPort& spared) {
    settle(spared);
    const size_t spared_before = spared.count(Command::kPunchReq);
    const size_t target = punched.count(Command::kPunchReq) + 10;
    EXPECT_TRUE(wait_until([&] {
      return punched.count(Command::kPunchReq) >= target ||
             spared.count(Command::kPunchReq) > spared_before;
    }));
    return spared.count(Command::kPunchReq) == spared_before &&
           punched.count(Command::kPunchReq) >= target;
  }

  // Says `say` again until the place changes hands, once the one shown has been quiet long enough;
  // the joins that it caused.
  std::vector<std::string> wait_for_place(const std::function<void()>& say) {
    std::vector<std::string> joins;
    EXPECT_TRUE(wait_until([&] {
      say();
      joins = new_joins();
      if (joins.empty()) pause(PeerEcho::kShownPeerQuietMs / 10);
      return !joins.empty();
    }));
    return joins;
  }

  // Whether the session takes audio in the name of `uid` from `from`; its media half notes it on
  // the member's receive worker.
  bool takes_audio(DatagramPort& from, uint64_t uid) {
    const std::string taken = "audio from " + std::to_string(uid);
    const size_t before = client_->count(taken);
    from.send(to_, Command::kAudio, TurnData(Bytes(20, 1)), uid, kChannelId);
    new_joins();
    const auto handled = std::make_shared<std::atomic<bool>>(false);
    client_->session().workers().invoke_on_recv_worker([handled] { *handled = true; }, uid,
                                                       /*create=*/true);
    EXPECT_TRUE(wait_until([&] { return handled->load(); }));
    return client_->count(taken) > before;
  }

  Net::InetAddress media_destination() { return client_->session().route().media_destination(); }

  static void pause(int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  // What the session sends to none of the peer's ports.
  static constexpr Command kMarker = Command::kTurnRttReq;

  DatagramPort relay_;
  DatagramPort peer_;
  DatagramPort restarted_peer_;
  DatagramPort stranger_;
  // On hosts of their own: the host of one's addresses says nothing of the other.
  DatagramPort stranger_apart_{"127.0.0.77"};
  DatagramPort peer_apart_{"127.0.0.2"};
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

// The stranger's echo, which lists no audio codec, comes before any of the peer's; then the peer's
// media takes the place. From then on the call goes by what the peer's own echo said.
TEST_F(ShownPeerTest, ThePeersMediaInThePlaceOfAnIdThatOnlyEchoesMakesItThePeerInFull) {
  echo(kStrangerId, "9", stranger_apart_, kNoAudioCodecs);
  ASSERT_THAT(new_joins(), ElementsAre("join 9"));
  ASSERT_TRUE(stranger_apart_.await(Command::kPunchReq));
  echo(kPeerId, "1", peer_);
  EXPECT_THAT(new_joins(), IsEmpty());
  ASSERT_THAT(wait_for_place([&] {
                echo(kStrangerId, "9", stranger_apart_, kNoAudioCodecs);
                audio(kPeerId);
              }),
              ElementsAre("join 8"));

  EXPECT_EQ(client_->count("connect"), 2u);
  EXPECT_EQ(client_->last_connect().peer_id, kPeerId);
  EXPECT_EQ(client_->last_connect().audio_codec_list, kAudioCodecs);
  EXPECT_TRUE(punched_while_spared(peer_, stranger_apart_));

  // Where the stranger announced and punched from speaks for the peer no more, in either name.
  for (const uint64_t uid : {kPeerId, kStrangerId}) punch(stranger_apart_, uid);
  new_joins();
  settle(stranger_apart_);
  EXPECT_EQ(stranger_apart_.count(Command::kPunchRes), 0u);
  EXPECT_EQ(client_->count("p2p 4"), 0u);
  EXPECT_EQ(media_destination(), relay_.address());

  // The peer's own punch opens the path to it.
  punch(peer_, kPeerId);
  ASSERT_TRUE(client_->await("p2p 4"));
  EXPECT_EQ(media_destination(), peer_.address());
}

// The peer that the call shows, on a direct path, goes quiet, and another id takes its place in
// each way that it can: as a peer back under a new id, whose echoes may all have come while the
// old session's media still did, or as a new session under the same id.
enum class Takeover { kByEcho, kByHeartbeat, kByMedia, kBySameId };

class NewPeerTest : public ShownPeerTest, public testing::WithParamInterface<Takeover> {};

TEST_P(NewPeerTest, IsANewPeerInFull) {
  echo(kPeerId, "1", peer_apart_, kOtherAudioCodecs);
  ASSERT_THAT(new_joins(), ElementsAre("join 8"));
  punch(peer_apart_, kPeerId);
  ASSERT_TRUE(client_->await("p2p 4"));
  ASSERT_EQ(media_destination(), peer_apart_.address());
  // Its media ends our echoes.
  audio(kPeerId);
  ASSERT_TRUE(relay_.await(Command::kEchoHeart));
  settle(relay_);
  const size_t echoes = relay_.count(Command::kEcho);

  const Takeover takeover = GetParam();
  const uint64_t new_id = takeover == Takeover::kBySameId ? kPeerId : kRestartedPeerId;
  if (takeover == Takeover::kByHeartbeat || takeover == Takeover::kByMedia) {
    // The peer's new session hears our media at once, and echoes no more.
    echo(kRestartedPeerId, "2", restarted_peer_);
    EXPECT_THAT(new_joins(), IsEmpty());
  }
  const std::vector<std::string> joins = wait_for_place([&] {
    switch (takeover) {
      case Takeover::kByEcho:
      case Takeover::kBySameId:
        return echo(new_id, "2", restarted_peer_);
      case Takeover::kByHeartbeat:
        return heart(new_id, "2");
      case Takeover::kByMedia:
        return audio(new_id);
    }
  });
  EXPECT_THAT(joins, ElementsAre((takeover == Takeover::kBySameId ? "rejoin " : "join ") +
                                 std::to_string(new_id)));

  EXPECT_EQ(client_->count("connect"), 2u);
  EXPECT_EQ(client_->last_connect().peer_id, new_id);
  EXPECT_EQ(client_->last_connect().audio_codec_list, kAudioCodecs);
  // Neither the old path nor where the old session punched from speak for the new one.
  EXPECT_EQ(media_destination(), relay_.address());
  EXPECT_FALSE(takes_audio(peer_apart_, new_id));
  EXPECT_TRUE(takes_audio(relay_, new_id));
  EXPECT_TRUE(punched_while_spared(restarted_peer_, peer_apart_));
  // It may never have had our echo, without which it takes none of our punches.
  EXPECT_TRUE(relay_.await(Command::kEcho, echoes + 1));
}

INSTANTIATE_TEST_SUITE_P(ShownPeerTest, NewPeerTest,
                         testing::Values(Takeover::kByEcho, Takeover::kByHeartbeat,
                                         Takeover::kByMedia, Takeover::kBySameId),
                         [](const testing::TestParamInfo<Takeover>& info) -> std::string {
                           switch (info.param) {
                             case Takeover::kByEcho:
                               return "by_echo";
                             case Takeover::kByHeartbeat:
                               return "by_heartbeat";
                             case Takeover::kByMedia:
                               return "by_media";
                             case Takeover::kBySameId:
                               return "by_a_new_session_under_the_same_id";
                           }
                           return "";
                         });

}  // namespace
}  // namespace plax::test
