/*
 * Runs control clients against a relay inside the test process and checks how a call logs in,
 * stays alive, logs in again and ends. Each test looks from one or both sides: at the client's
 * events, which are plain strings such as "login 200", and at the datagrams that the relay has
 * recorded. The relay is told to refuse, fall silent, kick or change an address, and timings are
 * shortened or stretched so that the case in question decides the outcome. Tests of EitherModeTest
 * run twice, in a meeting and outside one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "base/clock.h"
#include "control_client.h"
#include "service/relay_key.h"
#include "support/socks_proxy.h"

namespace plax::test {
namespace {

using testing::ElementsAre;

// Gives an address up after three requests.
SessionTiming impatient_timing() {
  SessionTiming timing = brisk_timing();
  // One request and two retries, 10 ms apart, make the three.
  timing.request_first_retry_ms = timing.request_retry_ms = 10;
  timing.request_retries = 2;
  return timing;
}

class RelayLoginTest : public testing::Test {
 protected:
  // Recording starts before a test can create a client, so that the first login request is among
  // the datagrams counted.
  RelayLoginTest() { relay_.start_recording(); }

  SessionConfig config(uint64_t uid = 7) { return control_config(uid, {relay_.address()}); }
  std::string address(size_t index) { return relay_.address(index).to_string(); }
  bool await_recorded(Command command, size_t count) {
    return wait_until([&] { return relay_.recorded(command).size() >= count; });
  }

  service::Service service_{{.relay_count = 6}};
  // Refers into service_, which must therefore stay declared before it.
  service::Relay& relay_ = service_.relay();
};

class EitherModeTest : public RelayLoginTest, public testing::WithParamInterface<bool> {
 protected:
  // Hides the base's config, so that a test body gets its mode without asking. The call below
  // needs its qualified name, or it would call itself.
  SessionConfig config(uint64_t uid = 7) {
    SessionConfig config = RelayLoginTest::config(uid);
    config.meeting = GetParam();
    return config;
  }
  Command keep_alive() const {
    return GetParam() ? Command::kRefreshMultiReq : Command::kTurnRefresh;
  }
};

INSTANTIATE_TEST_SUITE_P(Meeting, EitherModeTest, testing::Bool());

TEST_P(EitherModeTest, LogsInStaysAliveAndLogsOut) {
  relay_.set_login_property("record_addr", "recorder");
  relay_.set_login_property("sample", "0");
  SessionTiming timing = brisk_timing();
  timing.relay_check_ms = 1000;
  ControlClient client(config(), timing);
  ASSERT_TRUE(client.await("login 200"));
  EXPECT_EQ(client.count("svr_uid 8192"), 1u);
  EXPECT_EQ(client.last_login().public_ip, client.address().to_string());
  EXPECT_EQ(client.last_login().record_addr, "recorder");
  // The relay sends the same sample of 0 in both modes, yet the flag is expected to be false only
  // outside a meeting.
  EXPECT_EQ(client.last_login().audio_sample_legal, GetParam());
  EXPECT_EQ(client.session().context().server_arq_mode, 1u);

  // Outlasts a check for silence.
  ASSERT_TRUE(await_recorded(keep_alive(), 60));
  EXPECT_EQ(relay_.recorded(Command::kEcho).empty(), GetParam());

  client.session().logout({.freeze = 9});
  ASSERT_TRUE(client.await("logout done"));
  // The logout goes out at least twice, and the first copy already carries the freeze of 9.
  ASSERT_TRUE(await_recorded(Command::kLogout, 2));
  EXPECT_EQ(relay_.recorded(Command::kLogout)[0].read<TurnLogoutNew_2>().playout.freeze, 9u);
  EXPECT_FALSE(relay_.member(7));
  // 1 is the reason given for a silent relay, and a logout must not be taken for that.
  EXPECT_EQ(client.count("disconnect 1"), 0u);
  EXPECT_EQ(client.count("stop"), 1u);
}

TEST_P(EitherModeTest, KickAndChannelCloseGiveTheirReason) {
  ControlClient kicked(config(7)), other(config(8));
  ASSERT_TRUE(kicked.await("login 200") && other.await("login 200"));
  relay_.kick(7);
  EXPECT_TRUE(kicked.await("disconnect 3"));
  relay_.close_channel(kChannelId);
  EXPECT_TRUE(other.await("disconnect 2"));
  // Checked once the later close has arrived, so that a kick which reached the wrong member has
  // had time to show.
  EXPECT_EQ(other.count("disconnect 3"), 0u);
}

TEST_P(EitherModeTest, ASilentRelayEndsTheCall) {
  SessionTiming timing = brisk_timing();
  timing.relay_check_ms = 200;
  ControlClient client(config(), timing);
  ASSERT_TRUE(client.await("login 200"));
  // Silent only after the login, so that the check for silence ends the call and not a failed
  // login with its 101.
  relay_.set_silent(true);
  EXPECT_TRUE(client.await("disconnect 1"));
}

TEST_P(EitherModeTest, ReloginNoticeGivesTheTrueOutcome) {
  ControlClient client(config());
  ASSERT_TRUE(client.await("login 200"));
  relay_.request_relogin(7);
  ASSERT_TRUE(client.await("relogin 200"));
  EXPECT_EQ(client.last_login().public_ip, client.address().to_string());
  const auto requests = relay_.recorded(Command::kTurnReq);
  EXPECT_FALSE(requests.front().read<TurnReq_1>().props.has("is_relogin"));
  EXPECT_EQ(requests.back().read<TurnReq_1>().props.get("is_relogin"), "1");

  relay_.refuse_logins(403);
  relay_.request_relogin(7);
  EXPECT_TRUE(client.await("relogin 403"));
  // A relogin made on the relay's notice is reported as "relogin" with its code, and adds no
  // second "login 200".
  EXPECT_EQ(client.count("login 200"), 1u);
}

// The restarted relay asks at each keep-alive until the new login reaches it, and the one relogin
// that it gets is enough.
TEST_P(EitherModeTest, ARestartedRelayIsLoggedInToAgain) {
  auto restarting = std::make_unique<service::Service>();
  const Net::InetAddress address = restarting->relay().address();
  SessionConfig settings = control_config(7, {address});
  settings.meeting = GetParam();
  ControlClient client(settings);
  ASSERT_TRUE(client.await("login 200"));
  // The old service must be gone before the new one is built, since both use the same port. The
  // assignment alone would build the new one first.
  restarting.reset();
  // The client sends to it from its first moment, so it records from then on.
  restarting = std::make_unique<service::Service>(
      service::Options{.relay_port = address.port(), .recording = true});
  ASSERT_TRUE(client.await("relogin 200"));
  ASSERT_TRUE(wait_until([&] { return restarting->relay().member(7).has_value(); }));
  EXPECT_EQ(client.count("login start"), 2u);
  // And it stays: no notice follows an answered login.
  const size_t keep_alives = restarting->relay().recorded(keep_alive()).size();
  ASSERT_TRUE(wait_until(
      [&] { return restarting->relay().recorded(keep_alive()).size() >= keep_alives + 20; }));
  EXPECT_EQ(client.count("login start"), 2u);
  EXPECT_EQ(restarting->relay().recorded(Command::kTurnReq).size(), 1u);
}

TEST_P(EitherModeTest, ANewPublicAddressIsReportedAndTakenAtTheNextLogin) {
  ControlClient client(config());
  ASSERT_TRUE(client.await("login 200"));
  // A change to the address that the client already has is reported as forced, one to another
  // address without that word.
  relay_.change_public_address(7, client.address());
  EXPECT_TRUE(client.await("forced address " + client.address().to_string()));
  relay_.change_public_address(7, Net::InetAddress("192.0.2.1:9"));
  ASSERT_TRUE(client.await("address 192.0.2.1:9"));

  client.session().relogin();
  // A relogin that the application asks for is reported as a login, unlike one made on the relay's
  // notice, so this is the second "login 200".
  ASSERT_TRUE(client.await("login 200", 2));
  EXPECT_EQ(client.last_login().public_ip, "192.0.2.1:9");
  EXPECT_EQ(client.count("reset"), 1u);
}

TEST_F(RelayLoginTest, EveryWayToASilentRelayIsTriedBeforeCode101) {
  relay_.set_silent(true);
  SessionConfig settings = config();
  settings.relays = {
      {{address(0), address(1)}}, {address(2), address(3)}, {address(4), address(5)}, true};
  ControlClient client(settings, impatient_timing());
  ASSERT_TRUE(client.await("login 101"));
  ASSERT_TRUE(await_recorded(Command::kTurnReq, 8 * 3));

  std::map<std::pair<int, size_t>, int> tries;  // By relay, and by the address that it was sent to.
  for (const auto& request : relay_.recorded(Command::kTurnReq)) {
    // dst_id names the relay that is meant and address_index the address where the request
    // arrived, so {0, 2} is relay 0 asked through address 2.
    ++tries[{request.header.dst_id == relay_.address(0).to_key() ? 0 : 1, request.address_index}];
  }
  // Addresses 2 and 3 lead to relay 0 only, 4 and 5 to both relays, and each relay is also asked
  // directly: 2 + 4 + 2 ways, three requests each, 24 in all. The map does not keep the order of
  // arrival, so that is not checked.
  EXPECT_EQ(tries, (decltype(tries){{{0, 2}, 3},
                                    {{0, 3}, 3},
                                    {{0, 0}, 3},
                                    {{1, 1}, 3},
                                    {{0, 4}, 3},
                                    {{1, 4}, 3},
                                    {{0, 5}, 3},
                                    {{1, 5}, 3}}));
  EXPECT_EQ(client.count("login 101"), 1u);
}

TEST_F(RelayLoginTest, ACallThatLoggedInThroughAReproxyStaysOnIt) {
  relay_.set_address_silent(0, true);
  SessionConfig settings = config();
  settings.relays.reproxy_addrs = {address(1)};
  SessionTiming timing = brisk_timing();
  timing.request_first_retry_ms = 1000;
  timing.request_retries = 0;
  ControlClient client(settings, timing);
  ASSERT_TRUE(client.await("login 200"));
  // The path is the relay and the address that it is reached through. The relay stays address 0,
  // though that address itself is silent.
  EXPECT_EQ(client.session().route().relay(), (RelayPath{relay_.address(0), relay_.address(1)}));

  ASSERT_TRUE(await_recorded(Command::kTurnRefresh, 2));
  const auto refresh = relay_.recorded(Command::kTurnRefresh).back();
  EXPECT_EQ(refresh.address_index, 1u);
  EXPECT_EQ(refresh.header.dst_id, relay_.address(0).to_key());
}

TEST_F(RelayLoginTest, TheLoginFailsWithTheLastRelayAndPrefersARefusalsCode) {
  relay_.refuse_logins(LoginResInfo::kBadEncryption);
  relay_.set_address_silent(1, true);
  SessionTiming timing = brisk_timing();
  timing.request_first_retry_ms = 1000;
  timing.request_retries = 0;
  const int64_t start_ms = now_ms();
  ControlClient client(control_config(7, {relay_.address(0), relay_.address(1)}), timing);
  ASSERT_TRUE(client.await("login 109"));
  // The refusal from address 0 does not end the login. It still waits out the single request to
  // address 1, 1000 ms, and then reports the refusal's 109 instead of the 101 of silence.
  EXPECT_GE(now_ms() - start_ms, timing.request_first_retry_ms);
  EXPECT_THAT(client.events(), ElementsAre("login start", "login 109"));
  EXPECT_FALSE(client.session().context().logged_in);
}

TEST_F(RelayLoginTest, AnEmptyRelayGroupTimesOut) {
  SessionConfig settings = config();
  // The one group holds no relay, so the other two addresses have nothing to lead to: no datagram
  // is sent, and the login still ends with 101.
  settings.relays = {{{}}, {address(0)}, {address(1)}, true};
  ControlClient client(settings, impatient_timing());
  EXPECT_TRUE(client.await("login 101"));
  EXPECT_TRUE(relay_.recorded().empty());
}

TEST_F(RelayLoginTest, TheRequestWaitsForTheQosSettingsButNotForEver) {
  // Without a callback nobody hands over the QoS settings. This client goes on waiting for them,
  // while the other stops after 50 ms and logs in without.
  ControlClient waiting(config(7), brisk_timing(), nullptr);
  SessionTiming timing = brisk_timing();
  timing.login_wait_ms = 50;
  ControlClient neglected(config(8), timing, nullptr);
  ASSERT_TRUE(neglected.await("login 200"));
  EXPECT_FALSE(relay_.member(7));

  waiting.session().context().set_qos_params({}, 0);
  ASSERT_TRUE(waiting.await("login 200"));
  EXPECT_EQ(waiting.session().context().server_arq_mode, 0u);
}

TEST_F(RelayLoginTest, TheMediaKeyTravelsOnlyUnderTheRelaysKey) {
  SessionConfig settings = config();
  settings.keys.relay_public_key = service::make_relay_public_key();
  // The callback sets the key first and then gives the QoS settings, for which the login request
  // waits, so the request that goes out has the key to carry.
  ControlClient client(settings, brisk_timing(), [](SessionThreadPLAX& session) {
    session.context().set_encryption({3, "a secret media key"});
    ControlClient::give_qos_params(session);
  });
  ASSERT_TRUE(client.await("login 200"));
  const auto request = relay_.recorded(Command::kTurnReq).front();
  EXPECT_EQ(request.read<TurnReq_1>().props.get("et"), "3");
  EXPECT_GE(request.read<TurnReq_1>().props.get("ek").size(), 128u);
  // The whole datagram is searched, so the key may not show in any other property either.
  EXPECT_EQ(text_view(request.datagram).find("secret"), std::string_view::npos);
}

TEST_F(RelayLoginTest, NothingPassesASocks5ProxyBy) {
  const SocksProxy proxy(SocksProxy::Login::kPassword);
  SessionConfig settings = config();
  settings.use_socks5 = true;
  settings.socks5 = {"socks5", proxy.address(), SocksProxy::kUser, SocksProxy::kPassword};
  ControlClient client(settings);
  ASSERT_TRUE(client.await("login 200")) << proxy.log();
  relay_.kick(7);
  ASSERT_TRUE(client.await("disconnect 3"));
  // A datagram sent around the proxy would carry the client's own address as its source.
  for (const auto& datagram : relay_.recorded()) ASSERT_NE(datagram.source, client.address());
}

TEST_F(RelayLoginTest, AMeetingsListJoinsKeepsAndRejoinsMembers) {
  const auto meeting = [this](uint64_t uid) {
    SessionConfig settings = config(uid);
    settings.meeting = true;
    return settings;
  };
  ControlClient client(meeting(7));
  {
    const ControlClient crashing(meeting(8));
    ASSERT_TRUE(client.await("heard 8", 3));
  }
  EXPECT_EQ(client.count("rejoin 8"), 0u);
  const ControlClient returning(meeting(8));
  ASSERT_TRUE(client.await("rejoin 8"));
  // Counted from now, so that two more signs of the member must follow the rejoin.
  ASSERT_TRUE(client.await("heard 8", client.count("heard 8") + 2));
  EXPECT_EQ(client.count("join 8"), 1u);
  EXPECT_EQ(client.count("rejoin 8"), 1u);
  EXPECT_GT(client.count("rtt"), 0u);
}

// Listing /proc/self/fd opens a descriptor that is itself listed. Each count includes its own, so
// two counts can be compared.
size_t entries_in(const char* folder) {
  return std::ranges::distance(std::filesystem::directory_iterator(folder));
}

TEST_F(RelayLoginTest, StoppingAtAnyMomentLeavesNothingBehind) {
  SessionConfig settings = config(1);
  settings.punching = true;
  SessionTiming timing = brisk_timing();
  timing.echo_ms = timing.refresh_ms = timing.punch_ms = 1;
  ControlClient peer(settings, timing);
  ASSERT_TRUE(peer.await("login 200"));
  // Keeps media flowing towards the clients while they start and stop. Declared after peer, it is
  // stopped and joined before peer is destroyed.
  const std::jthread talking([&](const std::stop_token& stop) {
    for (; !stop.stop_requested(); std::this_thread::sleep_for(std::chrono::microseconds(200))) {
      peer.send_audio();
    }
  });
  const size_t descriptors = entries_in("/proc/self/fd");

  settings.client_id = 2;
  // By the remainder of round / 4 the client is stopped from inside its own event callback, after
  // a logout, after a relogin, or with nothing before it.
  for (int round = 0; round < 60; ++round) {
    ControlClient client(settings, timing);
    if (round % 4 == 0) {
      client.set_reaction([&](const std::string& event) {
        if (event == "join 1") client.session().stop_loop();
      });
    }
    // From 0 to 8850 microseconds, so that the stop falls at a different moment of the login in
    // each round.
    std::this_thread::sleep_for(std::chrono::microseconds(round * 150));
    if (round % 4 == 1) client.session().logout({});
    if (round % 4 == 2) client.session().relogin();
    client.session().stop_loop();
    // Taken after the stop: the login and the audio that follow must add no event.
    const auto events = client.events();
    client.session().login();
    client.send_audio();
    // In a round where the callback has already stopped the loop, the stop above is a second one
    // and must not be reported again.
    EXPECT_EQ(client.count("stop"), 1u);
    EXPECT_EQ(client.events(), events);
  }
  // A descriptor that another thread held for a moment at the first count is no leak; one left
  // by each of sixty rounds would be.
  EXPECT_LE(entries_in("/proc/self/fd"), descriptors);
}

}  // namespace
}  // namespace plax::test
