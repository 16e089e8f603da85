#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "control_client.h"
#include "engine/protocol/peer_messages.h"
#include "engine/protocol/relay_messages.h"
#include "engine/session/peer_echo.h"

namespace plax::test {
namespace {

class TwoPartyPathTest : public testing::Test {
 protected:
  TwoPartyPathTest() { relay_.start_recording(); }

  SessionConfig config(uint64_t uid, bool punching = false) {
    SessionConfig config = control_config(uid, {relay_.address()});
    config.punching = config.tunnel = punching;
    return config;
  }
  bool on_relay(ControlClient& client, size_t index = 0) {
    return client.session().route().media_destination() == relay_.address(index);
  }
  size_t recorded(Command command) { return relay_.recorded(command).size(); }
  // What the latest keep-alive of `uid` told the relay of its path.
  LinkType reported_link(uint64_t uid) {
    LinkType link = LinkType::kNone;
    for (const auto& refresh : relay_.recorded(Command::kTurnRefresh)) {
      if (refresh.header.src_id == uid) link = refresh.read<TurnRefresh>().link_type;
    }
    return link;
  }
  // Lets the sessions' timers go round several times.
  bool await_rounds() {
    const size_t target = recorded(Command::kTurnRefresh) + 10;
    return wait_until([&] { return recorded(Command::kTurnRefresh) >= target; });
  }

  service::Service service_{{.relay_count = 2}};
  service::Relay& relay_ = service_.relay();
};

TEST_F(TwoPartyPathTest, EchoesIntroduceThePeersAndGiveWayToHeartbeats) {
  SessionConfig caller = config(1), callee = config(2);
  caller.capabilities = {452, 123, 8, 4};
  callee.capabilities = {24, 32, 11, 5};
  callee.net_type = NetType::k4G;
  callee.os_type = 2;
  ControlClient a(caller), b(callee);
  ASSERT_TRUE(a.await("connected by echo") && b.await("connected by echo"));
  const ConnectInfo info = a.last_connect();
  EXPECT_EQ(std::tie(info.peer_id, info.video_codec, info.video_size, info.audio_codec_list,
                     info.other_ver, info.other_net_type, info.other_screen, info.other_os),
            std::tuple(2u, 2u, 11u, 24u, 54u, NetType::k4G, 5, 2));
  EXPECT_EQ(b.last_connect().video_codec, 2u);
  EXPECT_TRUE(a.await("rtt") && b.await("rtt"));

  a.send_audio();
  b.send_audio();
  ASSERT_TRUE(a.await("peer lost 3 4") && b.await("peer lost 3 4"));
  const size_t echoes = recorded(Command::kEcho);
  ASSERT_TRUE(await_rounds());
  EXPECT_EQ(recorded(Command::kEcho), echoes);
  EXPECT_EQ(a.count("join 2"), 1u);
  EXPECT_EQ(a.count("connect"), 1u);
}

TEST_F(TwoPartyPathTest, APeerThatStartsAfreshRejoinsAndFindsUsByHeartbeat) {
  ControlClient a(config(1));
  std::optional<ControlClient> b(config(2));
  ASSERT_TRUE(a.await("connected by echo") && b->await("connected by echo"));
  b->send_audio();
  ASSERT_TRUE(b->await("peer lost 3 4"));

  b.emplace(config(2));
  EXPECT_TRUE(a.await("rejoin 2") && a.await("connect", 2));
  EXPECT_TRUE(b->await("connected by heartbeat"));
  EXPECT_EQ(b->count("connect"), 1u);
}

TEST_F(TwoPartyPathTest, BothSidesSettleOnTheFasterRelay) {
  for (const size_t fast : {0, 1}) {
    relay_.set_address_link(fast, {});
    relay_.set_address_link(1 - fast, service::LinkSettings::both_ways({.delay_ms = 300}));
    SessionConfig caller = control_config(1, relay_.addresses());
    caller.channel_id += fast;
    SessionConfig callee = caller;
    callee.client_id = 2;
    ControlClient a(caller);
    ASSERT_TRUE(a.await("relogin 200"));

    // The callee's first echo from the peer comes through the slow relay, so it starts out there.
    relay_.set_address_silent(fast, true);
    SessionTiming timing = brisk_timing();
    timing.request_first_retry_ms = timing.request_retry_ms = 50;
    timing.request_retries = 10'000;
    timing.relay_probe_ms = 400;
    ControlClient b(callee, timing);
    ASSERT_TRUE(b.await("connected by echo"));
    EXPECT_TRUE(on_relay(b, 1 - fast));
    const size_t answers = recorded(Command::kTurnSelectRes);
    relay_.set_address_silent(fast, false);

    ASSERT_TRUE(wait_until([&] { return recorded(Command::kTurnSelectRes) > answers; }));
    EXPECT_TRUE(on_relay(a, fast));
    EXPECT_TRUE(on_relay(b, fast));
    for (const auto& probe : relay_.recorded(Command::kTurnRttReq))
      EXPECT_EQ(probe.header.src_id, 2u);
  }
}

TEST_F(TwoPartyPathTest, MediaTakesThePunchedPathUntilItProvesSlow) {
  ControlClient a(config(1, true)), b(config(2, true));
  ASSERT_TRUE(a.await("p2p 4") && b.await("p2p 4"));
  a.send_audio();
  b.send_audio();
  ASSERT_TRUE(a.await("audio from 2") && b.await("audio from 1"));
  EXPECT_EQ(recorded(Command::kAudio), 0u);

  // Only the larger id compares; the other side follows its word.
  ASSERT_TRUE(wait_until([&] {
    b.monitor_tick(8 * 60'000);
    return on_relay(a) && on_relay(b);
  }));
  a.send_audio();
  EXPECT_TRUE(b.await("audio from 1", 2));
  EXPECT_EQ(recorded(Command::kAudio), 1u);
  // And both tell the relay so.
  EXPECT_TRUE(wait_until([&] {
    return reported_link(1) == LinkType::kRelay && reported_link(2) == LinkType::kRelay;
  }));
}

TEST_F(TwoPartyPathTest, APeerAtANewAddressIsPunchedAgain) {
  ControlClient a(config(1, true));
  ControlClient b(config(2, true));
  ASSERT_TRUE(a.await("p2p 4") && b.await("p2p 4"));
  // Made while the old session still holds its port, and logged in once that is gone.
  ControlClient moved(config(2, true), brisk_timing(), nullptr);
  b.session().stop_loop();
  ControlClient::give_qos_params(moved.session());
  ASSERT_TRUE(a.await("p2p 4", 2));
  EXPECT_EQ(a.session().route().media_destination().port(), moved.address().port());
}

// A relogin that finds each side where it was leaves the direct path as it is, both ways: the peer
// goes on sending to us, and says nothing that would show us where from.
TEST_F(TwoPartyPathTest, AReloginOnEitherSideKeepsTheDirectPath) {
  ControlClient a(config(1, true)), b(config(2, true));
  ASSERT_TRUE(a.await("p2p 4") && b.await("p2p 4"));
  const auto both_hear = [&] {
    const size_t heard_by_a = a.count("audio from 2"), heard_by_b = b.count("audio from 1");
    a.send_audio();
    b.send_audio();
    return a.await("audio from 2", heard_by_a + 1) && b.await("audio from 1", heard_by_b + 1);
  };
  ASSERT_TRUE(both_hear());  // The echoes give way to heartbeats.
  for (ControlClient* side : {&a, &b}) {
    side->session().relogin();
    ASSERT_TRUE(side->await("login 200", 2));
    ASSERT_TRUE(side->await("connected by heartbeat"));
    EXPECT_TRUE(both_hear());
  }
  EXPECT_EQ(recorded(Command::kAudio), 0u);
  EXPECT_EQ(a.count("p2p 5") + b.count("p2p 5"), 0u);
}

// After a relogin the member waits for a word from its peer before its media flows either way. The
// peer answers its echo at once with a heartbeat, which says nothing of where the peer may be
// reached, rather than at its next one, which here comes only long after the test.
TEST_F(TwoPartyPathTest, AReloginIsAnsweredWithoutWaitingForThePeersNextHeartbeat) {
  SessionTiming timing = brisk_timing();
  timing.echo_heart_ms = 600'000;
  for (const bool punching : {false, true}) {
    SessionConfig caller = config(1, punching), callee = config(2, punching);
    caller.channel_id = callee.channel_id = kChannelId + punching;
    ControlClient a(caller, timing), b(callee, timing);
    ASSERT_TRUE(a.await("connected by echo") && b.await("connected by echo")) << punching;
    const auto both_hear = [&] {
      const size_t heard_by_a = a.count("audio from 2"), heard_by_b = b.count("audio from 1");
      a.send_audio();
      b.send_audio();
      return a.await("audio from 2", heard_by_a + 1) && b.await("audio from 1", heard_by_b + 1);
    };
    ASSERT_TRUE(both_hear()) << punching;  // The echoes give way to heartbeats.
    for (ControlClient* side : {&a, &b}) {
      ControlClient& peer = side == &a ? b : a;
      const uint64_t peer_uid = side == &a ? 2 : 1;
      const auto echoes_of_peer = [&] {
        return std::ranges::count_if(relay_.recorded(Command::kEcho), [&](const auto& echo) {
          return echo.header.src_id == peer_uid;
        });
      };
      const auto peer_echoes = echoes_of_peer();
      side->session().relogin();
      ASSERT_TRUE(side->await("login 200", 2)) << punching;
      EXPECT_TRUE(side->await("connected by heartbeat")) << punching;
      EXPECT_TRUE(both_hear()) << punching;
      EXPECT_EQ(echoes_of_peer(), peer_echoes) << punching;
      EXPECT_EQ(peer.count("connect"), 1u) << punching;
    }
  }
}

// The link may lose the heartbeat that answers a relogin. The peer answers the member's echoes
// again, a heartbeat in a few of them at most, for as long as the member's media does not come,
// and no more once it has come.
TEST_F(TwoPartyPathTest, AReloginWhoseAnswerIsLostIsAnsweredAgainUntilItsMediaComes) {
  SessionTiming timing = brisk_timing();
  timing.echo_heart_ms = 600'000;
  for (const bool punching : {false, true}) {
    SessionConfig caller = config(1, punching), callee = config(2, punching);
    caller.channel_id = callee.channel_id = kChannelId + punching;
    ControlClient a(caller, timing), b(callee, timing);
    ASSERT_TRUE(a.await("connected by echo") && b.await("connected by echo")) << punching;
    a.send_audio();
    b.send_audio();
    ASSERT_TRUE(a.await("audio from 2") && b.await("audio from 1")) << punching;
    for (ControlClient* side : {&a, &b}) {
      ControlClient& peer = side == &a ? b : a;
      const uint64_t uid = side == &a ? 1 : 2, peer_uid = 3 - uid;
      const auto sent_by = [&](Command command, uint64_t sender) {
        return std::ranges::count_if(relay_.recorded(command), [&](const auto& sent) {
          return sent.header.src_id == sender && sent.header.channel_id == caller.channel_id;
        });
      };
      // The member's echoes of its last login have ended, so that the relogin's begin a round.
      const auto echoes_have_ended = [&] {
        const auto echoes = sent_by(Command::kEcho, uid);
        return await_rounds() && sent_by(Command::kEcho, uid) == echoes;
      };
      ASSERT_TRUE(wait_until(echoes_have_ended)) << punching;
      // Whatever the peer answers the first echoes of the relogin with is lost.
      relay_.set_link(peer_uid, {.up = {.loss_percent = 100}});
      const size_t heard = peer.count("heard " + std::to_string(uid));
      side->session().relogin();
      ASSERT_TRUE(side->await("login 200", 2)) << punching;
      ASSERT_TRUE(peer.await("heard " + std::to_string(uid), heard + 3)) << punching;
      relay_.set_link(peer_uid, {});
      ASSERT_TRUE(side->await("connected by heartbeat")) << punching;

      // The member still echoes, as our media has not reached it, and its media has not come:
      // a heartbeat in each few echo periods, and one for the stretch's edge.
      const auto echoes = sent_by(Command::kEcho, uid);
      const auto hearts = sent_by(Command::kEchoHeart, peer_uid);
      const int64_t start_ms = now_ms();
      ASSERT_TRUE(wait_until([&] { return sent_by(Command::kEcho, uid) >= echoes + 24; }));
      const auto answers = sent_by(Command::kEchoHeart, peer_uid) - hearts;
      const int64_t paces = (now_ms() - start_ms) / (PeerEcho::kEchoAnswerPeriods * timing.echo_ms);
      EXPECT_GE(answers, 2) << punching;
      EXPECT_LE(answers, paces + 2) << punching;

      const size_t media = peer.count("audio from " + std::to_string(uid));
      side->send_audio();
      ASSERT_TRUE(peer.await("audio from " + std::to_string(uid), media + 1)) << punching;
      const auto hearts_after_media = sent_by(Command::kEchoHeart, peer_uid);
      const auto echoes_after_media = sent_by(Command::kEcho, uid);
      ASSERT_TRUE(
          wait_until([&] { return sent_by(Command::kEcho, uid) >= echoes_after_media + 24; }));
      EXPECT_EQ(sent_by(Command::kEchoHeart, peer_uid), hearts_after_media) << punching;

      // Its own media reaches the member, which ends its echoes.
      const size_t from_peer = side->count("audio from " + std::to_string(peer_uid));
      peer.send_audio();
      ASSERT_TRUE(side->await("audio from " + std::to_string(peer_uid), from_peer + 1));
    }
  }
}

// A peer that never gets our media, as when we send none, echoes for the whole call. It has not
// logged in again, and its echoes ask nothing of us: our heartbeats keep their period, with one
// more at most for its round of echoes.
TEST_F(TwoPartyPathTest, APeerThatNeverGetsOurMediaLeavesOurHeartbeatsAtTheirPeriod) {
  SessionTiming timing = brisk_timing();
  timing.echo_ms = 50;
  timing.echo_heart_ms = 1000;
  ControlClient muted(config(1), timing), peer(config(2), timing);
  ASSERT_TRUE(muted.await("connected by echo") && peer.await("connected by echo"));
  peer.send_audio();
  ASSERT_TRUE(muted.await("audio from 2"));
  const auto sent_by = [&](Command command, uint64_t uid) {
    return std::ranges::count_if(relay_.recorded(command),
                                 [uid](const auto& sent) { return sent.header.src_id == uid; });
  };
  const auto echoes_before = sent_by(Command::kEcho, 2);
  const auto hearts_before = sent_by(Command::kEchoHeart, 1);
  const int64_t start_ms = now_ms();
  ASSERT_TRUE(wait_until([&] { return sent_by(Command::kEcho, 2) >= echoes_before + 60; }));
  const int64_t periods = (now_ms() - start_ms) / timing.echo_heart_ms;
  EXPECT_LE(sent_by(Command::kEchoHeart, 1) - hearts_before, periods + 2);
}

// The peer's own round, as it logs in at its new address, is as long as ours: each move is punched
// while it runs, however soon after the last, and the path that we report is the one in use.
TEST_F(TwoPartyPathTest, APeerThatMovesAgainSoonAfterIsPunchedAfterEachMove) {
  ControlClient a(config(1, true));
  std::vector<std::unique_ptr<ControlClient>> peer;
  peer.push_back(std::make_unique<ControlClient>(config(2, true)));
  ASSERT_TRUE(a.await("p2p 4") && peer.back()->await("p2p 4"));
  // The last move is to where punching is off, so that the call stays on the relay.
  for (const bool punching : {true, true, false}) {
    peer.push_back(std::make_unique<ControlClient>(config(2, punching), brisk_timing(), nullptr));
    peer[peer.size() - 2]->session().stop_loop();
    ControlClient::give_qos_params(peer.back()->session());
    const size_t move = peer.size() - 1;
    if (punching) {
      ASSERT_TRUE(a.await("p2p 4", 1 + move)) << move;
      EXPECT_TRUE(peer.back()->await("p2p 4")) << move;
      EXPECT_EQ(a.session().route().media_destination().port(), peer.back()->address().port());
      EXPECT_TRUE(wait_until([&] { return reported_link(1) == LinkType::kDirect; })) << move;
    } else {
      ASSERT_TRUE(peer.back()->await("connected by echo"));
      EXPECT_TRUE(wait_until([&] { return on_relay(a) && reported_link(1) == LinkType::kRelay; }));
    }
  }
}

TEST_F(TwoPartyPathTest, TheCallStaysOnTheRelayWhenOneSideDoesNotPunch) {
  SessionTiming timing = brisk_timing();
  timing.punch_retries = 10;
  ControlClient a(config(1, true), timing), b(config(2, false));
  ASSERT_TRUE(a.await("p2p 5"));
  EXPECT_TRUE(on_relay(a) && on_relay(b));
  EXPECT_EQ(a.count("p2p 4") + b.count("p2p 4") + b.count("p2p 5"), 0u);
}

// On a link that loses a fifth of the datagrams each way, the heartbeat that answers a relogin is
// lost about a third of the time. Both members keep the call's own periods but the heartbeat's,
// which is made too long to make good a lost answer, send sound whenever they are connected, and
// log in again in turn, each once its echoes of the login before have long ended. By the link's
// seed; what each relogin took is shown, of which most come within half a second.
class ReloginAtLossTest : public testing::TestWithParam<uint64_t> {};

INSTANTIATE_TEST_SUITE_P(Seeds, ReloginAtLossTest, testing::Values(1, 2, 3));

TEST_P(ReloginAtLossTest, MediaFlowsBothWaysAgainSoonAfterEach) {
  service::Service service({.recording = true,
                            .seed = GetParam(),
                            .link = service::LinkSettings::both_ways({.loss_percent = 20})});
  service::Relay& relay = service.relay();
  SessionTiming timing;
  timing.echo_heart_ms = 600'000;
  timing.relay_check_ms = 600'000;
  timing.request_retries = 100;
  // When each member noted each event.
  std::mutex mutex;
  std::map<std::pair<size_t, std::string>, std::vector<int64_t>> times;
  std::array<std::unique_ptr<ControlClient>, 2> members;
  for (size_t index = 0; index < members.size(); ++index) {
    members[index] =
        std::make_unique<ControlClient>(control_config(index + 1, {relay.address()}), timing);
    members[index]->set_reaction([&mutex, &times, index](const std::string& event) {
      const std::lock_guard lock(mutex);
      times[{index, event}].push_back(now_ms());
    });
  }
  const auto first_since = [&](size_t index, const std::string& event, int64_t since_ms) {
    const std::lock_guard lock(mutex);
    for (const int64_t at : times[{index, event}]) {
      if (at >= since_ms) return std::optional<int64_t>(at);
    }
    return std::optional<int64_t>();
  };
  const std::jthread sound([&](const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      // As the call's own media half, which sends nothing until the peer has answered.
      for (const auto& member : members) {
        if (member->session().context().turn_channel_state == ChannelState::kConnected) {
          member->send_audio();
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const auto audio_from = [](size_t index) { return "audio from " + std::to_string(index + 1); };
  const auto echoes_have_ended = [&] {
    const auto echoes = relay.recorded(Command::kEcho);
    return echoes.empty() ||
           now_us() - echoes.back().time_us >=
               int64_t{1000} * PeerEcho::kEchoRoundGapPeriods * 2 * timing.echo_ms;
  };

  constexpr int kRelogins = 10;
  // The answers of a few echo periods that may all be lost, and the sound that then goes each way.
  constexpr int64_t kMostMs = 2000;
  std::vector<int64_t> media_again_ms;
  for (int relogin = 0; relogin < kRelogins && !HasFailure(); ++relogin) {
    const size_t side = size_t(relogin % 2), peer = 1 - side;
    ASSERT_TRUE(members[0]->await(audio_from(1)) && members[1]->await(audio_from(0)));
    ASSERT_TRUE(wait_until(echoes_have_ended)) << relogin;
    const size_t logins = members[side]->count("login 200");
    members[side]->session().relogin();
    ASSERT_TRUE(members[side]->await("login 200", logins + 1)) << relogin;
    const int64_t logged_in_ms = [&] {
      const std::lock_guard lock(mutex);
      return times[{side, "login 200"}].back();
    }();
    // The member's media goes and is taken from when it is connected.
    int64_t both_ways_ms = 0;
    ASSERT_TRUE(wait_until([&] {
      const auto connected = first_since(side, "connected by heartbeat", logged_in_ms);
      if (!connected) return false;
      const auto heard = first_since(side, audio_from(peer), *connected);
      const auto heard_by_peer = first_since(peer, audio_from(side), *connected);
      if (heard && heard_by_peer) both_ways_ms = std::max(*heard, *heard_by_peer);
      return heard && heard_by_peer;
    })) << relogin;
    media_again_ms.push_back(both_ways_ms - logged_in_ms);
  }
  std::printf("media both ways again, ms after each relogin's login (%td within 500 ms):",
              std::ranges::count_if(media_again_ms, [](int64_t ms) { return ms <= 500; }));
  for (const int64_t ms : media_again_ms) std::printf(" %" PRId64, ms);
  std::printf("\n");
  EXPECT_LE(std::ranges::max(media_again_ms), kMostMs);
}

}  // namespace
}  // namespace plax::test
