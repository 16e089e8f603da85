// What the stand-in relay would never send: forgeries, late answers and the bypass live's answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "base/clock.h"
#include "control_client.h"
#include "engine/protocol/media_messages.h"
#include "engine/protocol/peer_messages.h"
#include "engine/session/peer_echo.h"
#include "net/event_loop_thread.h"

namespace plax::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr uint64_t kUid = 7;
constexpr uint64_t kPeerId = 8;

// A UDP port that sends what the test says and keeps what it gets.
class Endpoint {
 public:
  Endpoint() {
    socket_.open_without_proxy(Net::AddressFamily::kIpv4, {"127.0.0.1", 0});
    thread_.start_loop();
  }
  ~Endpoint() { thread_.stop(); }

  Net::InetAddress address() const { return socket_.local_address(); }

  // With the ids of a relay's own packet, unless others are given.
  void send(const Net::InetAddress& to, Command command, const auto& body,
            uint64_t src_id = kChannelId, uint64_t channel_id = kUid) {
    socket_.send_to(to, wire::make_datagram(
                            SUPER_HEADER(command, src_id, address().to_key(), channel_id), body));
  }
  void send_raw(const Net::InetAddress& to, ByteView datagram) { socket_.send_to(to, datagram); }

  std::vector<service::Incoming> received(Command command) const {
    const std::lock_guard lock(mutex_);
    std::vector<service::Incoming> found;
    for (const auto& datagram : received_) {
      if (datagram.header.command == command) found.push_back(datagram);
    }
    return found;
  }
  bool await(Command command, size_t count = 1) const {
    return wait_until([&] { return received(command).size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<service::Incoming> received_;
  BASE::EventLoopThread thread_{"endpoint"};
  UdpTestSock socket_{thread_.loop(), [this](const Net::InetAddress& from, ByteView datagram) {
                        const std::lock_guard lock(mutex_);
                        received_.push_back(service::Incoming::parse(0, from, datagram, 0).value());
                      }};
};

template <typename Message>
Message with_props(std::initializer_list<std::pair<const char*, std::string>> entries) {
  Message message;
  for (const auto& [key, value] : entries) message.props.set(key, value);
  return message;
}

template <typename Message>
Message with_code(uint16_t code, Message message = {}) {
  message.code = code;
  return message;
}

class ScriptedRelayTest : public testing::Test {
 protected:
  void start(const SessionTiming& timing = brisk_timing()) {
    client_.emplace(config_, timing);
    to_ = client_->address();
    ASSERT_TRUE(relay_.await(Command::kTurnReq));
  }
  void log_in(const TurnRes& answer = with_code<TurnRes>(200)) {
    start();
    relay_.send(to_, Command::kTurnRes, answer);
    ASSERT_TRUE(client_->await("login 200"));
    new_events();
  }
  void meet_peer(const SuperCallEcho& echo = {}) {
    relay_.send(to_, Command::kEcho, echo, kPeerId, kChannelId);
    ASSERT_THAT(new_events(), testing::Contains("connected by echo"));
  }

  // The send time of the latest meeting keep-alive, which no answer of this test has claimed yet.
  uint64_t unanswered_keep_alive() {
    uint64_t time = 0;
    EXPECT_TRUE(wait_until([&] {
      const auto sent = relay_.received(Command::kRefreshMultiReq);
      if (!sent.empty()) time = sent.back().read<TurnRefreshMultiReq>().send_time_ms;
      return time > last_answered_ms_;
    }));
    return last_answered_ms_ = time;
  }
  template <typename Message>
  Message answering(Message answer) {
    answer.send_time_ms = unanswered_keep_alive();
    return answer;
  }

  // What everything sent so far has caused: the session reads in order, and answers a probe last.
  std::vector<std::string> new_events() {
    relay_.send(to_, Command::kTurnRttReq, UdpRttReq());
    EXPECT_TRUE(relay_.await(Command::kTurnRttRes, ++probes_));
    const auto events = client_->events();
    return {events.begin() + std::exchange(seen_, std::ssize(events)), events.end()};
  }

  Endpoint relay_;
  Endpoint other_;
  SessionConfig config_ = control_config(kUid, {relay_.address()});
  std::optional<ControlClient> client_;
  Net::InetAddress to_;

 private:
  size_t probes_ = 0;
  std::ptrdiff_t seen_ = 0;
  uint64_t last_answered_ms_ = 0;
};

TEST_F(ScriptedRelayTest, OnlyAListedRelayWithTheRightIdsLogsUsIn) {
  start();
  const auto accepted = with_code<TurnRes>(200);
  other_.send(to_, Command::kTurnRes, accepted);
  other_.send(client_->notify_address(), Command::kTurnRes, accepted);
  relay_.send(to_, Command::kTurnRes, accepted, kChannelId + 1, kUid);
  relay_.send(to_, Command::kTurnRes, accepted, kChannelId, kUid + 1);
  relay_.send(to_, Command::kTurnRes, ByteView(PPN::serialize(accepted)).first(15));
  relay_.send(to_, Command::kAudio, TurnData(Bytes(9)), kPeerId, kChannelId);
  EXPECT_THAT(new_events(), ElementsAre("login start"));

  relay_.send(to_, Command::kTurnRes, accepted);
  EXPECT_THAT(new_events(), ElementsAre("no svr_uid", "login 200"));
  EXPECT_FALSE(client_->session().context().new_audio_fec);

  // A refusal of nothing that we are waiting for.
  relay_.send(to_, Command::kTurnRes, with_code<TurnRes>(403));
  EXPECT_THAT(new_events(), IsEmpty());
  EXPECT_EQ(client_->count("audio from 8"), 0u);
}

TEST_F(ScriptedRelayTest, ALateAnswerIsKeptAliveWhereItCameFrom) {
  config_.relays.turn_addrs[0].push_back(other_.address().to_string());
  SessionTiming timing = brisk_timing();
  timing.request_first_retry_ms = 1000;
  timing.request_retries = 0;
  start(timing);
  ASSERT_TRUE(other_.await(Command::kTurnReq));
  relay_.send(to_, Command::kTurnRes, with_code<TurnRes>(200));
  EXPECT_TRUE(relay_.await(Command::kTurnRefresh));

  // The same relay's next address takes the call when a relogin gets no answer at this one.
  EXPECT_EQ(client_->session().route().media_destination(), relay_.address());
  relay_.send(to_, Command::kTurnRefresh, with_props<TurnRefresh>({{"relogin_notify", "1"}}));
  ASSERT_TRUE(other_.await(Command::kTurnReq, 2));
  other_.send(to_, Command::kTurnRes, with_code<TurnRes>(200));
  ASSERT_TRUE(client_->await("relogin 200"));
  EXPECT_EQ(client_->session().route().media_destination(), other_.address());
}

TEST_F(ScriptedRelayTest, ForgeriesChangeNothingInATwoPartyCall) {
  config_.punching = true;
  config_.relays.turn_addrs.push_back({"127.0.0.1:1"});  // So that a relay is still to be selected.
  log_in();
  SuperCallEcho announcing;  // The address that the peer punches from.
  announcing.public_addr_key = other_.address().to_key();
  meet_peer(announcing);

  const auto notices = with_props<TurnRefresh>({{"close_status", "2"}, {"newpubip", "5"}});
  other_.send(to_, Command::kTurnRefresh, notices);
  relay_.send(to_, Command::kTurnRefresh, notices, kChannelId, kUid + 1);
  other_.send(to_, Command::kRtmpStartLiveRes, with_code<RtmpStartLiveRes>(200));
  relay_.send(to_, Command::kEcho, SuperCallEcho(), 9, kChannelId + 1);
  // Even the peer's ids do not make a sender the relay.
  const auto heart = with_props<SuperCallEchoHeart>({{"sel", "1"}});
  other_.send(to_, Command::kEcho, SuperCallEcho(), kPeerId, kChannelId);
  other_.send(to_, Command::kEchoHeart, heart, kPeerId, kChannelId);
  other_.send(to_, Command::kTurnSelectReq, TurnSelectData(), kPeerId, kChannelId);
  other_.send(to_, Command::kLogout, TurnLogoutNew_2(), kPeerId, kChannelId);
  for (const auto& [src_id, channel_id] : {std::pair{uint64_t{9}, kChannelId}, {kPeerId, 5}}) {
    other_.send(to_, Command::kPunchReq, UDPHoleReq(), src_id, channel_id);
    other_.send(to_, Command::kPunchRes, UDPHoleRes(), src_id, channel_id);
    other_.send(to_, Command::kPeerRttRes, UdpRttRes(), src_id, channel_id);
    other_.send(to_, Command::kAppData, TurnData(Bytes(1)), src_id, channel_id);
  }
  EXPECT_THAT(new_events(), IsEmpty());
  EXPECT_EQ(client_->session().route().media_destination(), relay_.address());

  // The same from those who may say it, the relay in answer to a refresh of ours. An answer alone
  // proves the path one way only.
  ASSERT_TRUE(relay_.await(Command::kTurnRefresh));
  other_.send(to_, Command::kPunchRes, UDPHoleRes(), kPeerId, kChannelId);
  other_.send(to_, Command::kPeerRttRes, UdpRttRes(), kPeerId, kChannelId | uint64_t{77} << 48);
  relay_.send(to_, Command::kTurnRefresh, with_props<TurnRefresh>({{"close_status", "2"}}));
  other_.send(to_, Command::kPunchReq, UDPHoleReq(), kPeerId, kChannelId);
  other_.send(to_, Command::kPunchRes, UDPHoleRes(), kPeerId, kChannelId);
  EXPECT_THAT(new_events(), ElementsAre("rtt", "disconnect 3", "p2p 4"));
  other_.send(client_->notify_address(), Command::kLogout, TurnLogoutNew_2(), kPeerId, kChannelId);
  EXPECT_TRUE(client_->await("logout of 8"));
}

// A two-party call shows one member. Another id takes the place only once that one has gone quiet,
// and one that it put out takes the place back when it is heard while that id has gone quiet.
TEST_F(ScriptedRelayTest, AStrangersEchoHoldsThePeersPlaceOnlyWhileTheStrangerIsHeard) {
  log_in();
  meet_peer();
  const auto joins = [this] {
    std::vector<std::string> joins;
    for (const std::string& event : new_events()) {
      if (event.starts_with("join") || event.starts_with("rejoin")) joins.push_back(event);
    }
    return joins;
  };
  const auto send = [this](Command command, uint64_t uid, const char* identity = "1") {
    if (command == Command::kEcho) {
      relay_.send(to_, command, with_props<SuperCallEcho>({{"i", identity}}), uid, kChannelId);
    } else {
      relay_.send(to_, command, with_props<SuperCallEchoHeart>({{"i", identity}}), uid, kChannelId);
    }
  };
  const auto echo = std::bind_front(send, Command::kEcho);
  const auto heart = std::bind_front(send, Command::kEchoHeart);
  const auto quiet_for_a_while = [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(PeerEcho::kShownPeerQuietMs + 100));
  };
  heart(kPeerId);
  EXPECT_THAT(joins(), IsEmpty());

  // One echo each of ids never heard again, while the peer is quiet: the peer's heartbeat, or its
  // echo, shows it again.
  for (const Command peer_sends : {Command::kEchoHeart, Command::kEcho}) {
    const uint64_t stranger = peer_sends == Command::kEchoHeart ? 9 : 10;
    quiet_for_a_while();
    echo(stranger);
    send(peer_sends, kPeerId);
    EXPECT_THAT(joins(), ElementsAre("join " + std::to_string(stranger)));
    quiet_for_a_while();
    send(peer_sends, kPeerId);
    send(peer_sends, kPeerId);
    EXPECT_THAT(joins(), ElementsAre("join 8"));
  }

  // A peer that starts afresh rejoins under its id. Under a new id it takes the old one's place,
  // which the old one does not take back while the new one is heard.
  echo(kPeerId, "2");
  EXPECT_THAT(joins(), ElementsAre("rejoin 8"));
  quiet_for_a_while();
  echo(11, "3");
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(PeerEcho::kShownPeerQuietMs / 5));
    heart(11, "3");
    heart(kPeerId, "2");
  }
  EXPECT_THAT(joins(), ElementsAre("join 11"));
}

TEST_F(ScriptedRelayTest, ForgeriesChangeNothingInAMeeting) {
  config_.meeting = config_.punching = true;
  log_in();
  auto list = answering(with_props<TurnRefreshMultiRes>({{"close_status", "1"}}));
  list.members.emplace_back().client_id = kPeerId;
  list.members.emplace_back().client_id = kUid;
  other_.send(to_, Command::kRefreshMultiRes, list);
  relay_.send(to_, Command::kEcho, SuperCallEcho(), kPeerId, kChannelId);
  // A meeting sends no two-party refresh, so no such answer is owed.
  relay_.send(to_, Command::kTurnRefresh, with_props<TurnRefresh>({{"close_status", "1"}}));
  EXPECT_THAT(new_events(), IsEmpty());

  relay_.send(to_, Command::kRefreshMultiRes, list);
  other_.send(to_, Command::kAppData, TurnData(Bytes(1)), kPeerId, kChannelId);
  EXPECT_THAT(new_events(), ElementsAre("disconnect 2", "rtt", "join 8", "relay report"));

  list = answering(list);
  list.props.set("relogin_notify", "1");
  relay_.send(to_, Command::kRefreshMultiRes, list);
  EXPECT_THAT(new_events(), ElementsAre("login start"));
}

TEST_F(ScriptedRelayTest, EveryCommandSurvivesEveryLengthOfNoise) {
  config_.punching = true;
  log_in();
  meet_peer();
  Bytes noise(48);
  for (int command = 0; command < 256; ++command) {
    if (Command(command) == Command::kTurnRttReq) continue;  // Its answers pace this test.
    for (size_t size = 0; size <= noise.size(); size += 3) {
      std::ranges::fill(noise, size % 2 ? 0xFF : 0);
      relay_.send(to_, Command(command), ByteView(noise).first(size));
      relay_.send(to_, Command(command), ByteView(noise).first(size), kPeerId, kChannelId);
    }
    relay_.send_raw(to_, ByteView(noise).first(command % noise.size()));
    new_events();
  }
  // The member's worker has met cut bodies, and still works.
  const size_t heard = client_->count("audio from 8");
  relay_.send(to_, Command::kAudio, TurnData(Bytes(9)), kPeerId, kChannelId);
  EXPECT_TRUE(client_->await("audio from 8", heard + 1));
}

TEST_F(ScriptedRelayTest, TheRelayStartsTheBypassLiveAndItsServerMayStopIt) {
  log_in();
  auto started = with_code<RtmpStartLiveRes>(200);
  started.server_addr = other_.address().to_string();
  relay_.send(to_, Command::kRtmpStopLiveRes, with_code<RtmpStopLiveRes>(250));
  relay_.send(to_, Command::kRtmpStartLiveRes, with_code<RtmpStartLiveRes>(500));
  relay_.send(to_, Command::kRtmpStartLiveRes, started);
  relay_.send(to_, Command::kRtmpStartLiveRes, started);
  other_.send(to_, Command::kRtmpStopLiveRes, with_code<RtmpStopLiveRes>(250));
  EXPECT_THAT(new_events(), ElementsAre("rtmp start 500", "live on", "rtmp start 200", "live off",
                                        "rtmp stop 250"));
}

TEST_F(ScriptedRelayTest, TheLiveHostHearsCodeChangesAndLogsInAgainForANewUrl) {
  config_.meeting = true;
  config_.live = {.enabled = true, .rtmp_url = "rtmp://a", .is_host = true, .layout = ""};
  log_in();
  for (const char* code : {"505", "505", "506"}) {
    relay_.send(to_, Command::kRefreshMultiRes,
                answering(with_props<TurnRefreshMultiRes>({{"live_code", code}})));
  }
  new_events();
  EXPECT_EQ(client_->count("live code 505"), 1u);
  EXPECT_EQ(client_->count("live code 506"), 1u);

  for (const char* url : {"rtmp://a", "", "rtmp://b"}) client_->session().update_rtmp_url(url);
  ASSERT_TRUE(relay_.await(Command::kTurnReq, 2));
  EXPECT_EQ(relay_.received(Command::kTurnReq)[1].read<TurnReq_1>().props.get("rtmp"), "rtmp://b");
  EXPECT_THAT(new_events(), ElementsAre("reset", "login start"));
}

TEST_F(ScriptedRelayTest, AMeetingTakesOneAnswerForEachKeepAliveThatItSent) {
  config_.meeting = true;
  log_in();
  auto list = with_props<TurnRefreshMultiRes>({});
  list.members.emplace_back().client_id = kPeerId;
  for (const uint64_t unsent : {uint64_t{0}, unanswered_keep_alive() + 60'000}) {
    list.send_time_ms = unsent;
    relay_.send(to_, Command::kRefreshMultiRes, list);
  }
  EXPECT_THAT(new_events(), IsEmpty());

  list = answering(list);
  relay_.send(to_, Command::kRefreshMultiRes, list);
  EXPECT_THAT(new_events(), ElementsAre("rtt", "join 8", "relay report"));
  // A replay, even with news in it, answers nothing that is still open.
  list.members.emplace_back().client_id = kPeerId + 1;
  list.props.set("relogin_notify", "1");
  for (int copy = 0; copy < 20; ++copy) relay_.send(to_, Command::kRefreshMultiRes, list);
  EXPECT_THAT(new_events(), IsEmpty());
}

TEST_F(ScriptedRelayTest, OnlyALoginAnswerThatARequestWaitsForIsActedOn) {
  config_.meeting = true;
  const auto accepted = [](const char* server_uid) {
    return with_code<TurnRes>(200, with_props<TurnRes>({{"svr_uid", server_uid}}));
  };
  log_in(accepted("5"));
  // Repeats, as a relay sends for a request that went out twice, and one that names another id.
  for (const char* server_uid : {"5", "6", "5"}) {
    relay_.send(to_, Command::kTurnRes, accepted(server_uid));
  }
  EXPECT_THAT(new_events(), IsEmpty());
  // And the call keeps alive.
  EXPECT_TRUE(relay_.await(Command::kRefreshMultiReq,
                           relay_.received(Command::kRefreshMultiReq).size() + 3));

  // A relogin may bring another id.
  client_->session().relogin();
  ASSERT_TRUE(relay_.await(Command::kTurnReq, 2));
  relay_.send(to_, Command::kTurnRes, accepted("6"));
  EXPECT_THAT(new_events(), ElementsAre("reset", "login start", "svr_uid 6", "login 200"));
}

// Two relays of a two-party call, each of which may answer the latest refresh that it got.
TEST_F(ScriptedRelayTest, ReloginNoticesAreObeyedOnceAKeepAliveAndNotWhileALoginIsOut) {
  config_.relays.turn_addrs.push_back({other_.address().to_string()});
  SessionTiming timing = brisk_timing();
  timing.refresh_ms = 500;
  start(timing);
  size_t logins = 0;
  const auto accept = [&] {
    ++logins;
    for (Endpoint* relay : {&relay_, &other_}) {
      EXPECT_TRUE(relay->await(Command::kTurnReq, logins));
      relay->send(to_, Command::kTurnRes, with_code<TurnRes>(200));
    }
    EXPECT_TRUE(wait_until(
        [&] { return client_->count("login 200") + client_->count("relogin 200") >= 2 * logins; }));
  };
  const auto refreshed = [](const Endpoint& relay) {
    return relay.await(Command::kTurnRefresh, relay.received(Command::kTurnRefresh).size() + 1);
  };
  const auto notice = with_props<TurnRefresh>({{"relogin_notify", "1"}});
  const auto notify = [&](Endpoint& relay) {
    relay.send(to_, Command::kTurnRefresh, notice);
    new_events();
    return client_->count("login start");
  };
  accept();
  ASSERT_TRUE(refreshed(relay_) && refreshed(other_));

  // While a login is out, here one that the call began. `relogin` only hands it to the session
  // thread, so the notice goes once that login has begun.
  client_->session().relogin();
  ASSERT_TRUE(client_->await("login start", 2));
  EXPECT_EQ(notify(relay_), 2u);
  accept();

  const int64_t obeyed_ms = now_ms();
  EXPECT_EQ(notify(other_), 3u);
  accept();
  const size_t other_refreshes = other_.received(Command::kTurnRefresh).size();
  // The other relay's answer to its refresh before that login comes within the period.
  EXPECT_EQ(notify(relay_), 3u);

  // A relay that asks again a period later, having lost us once more, is obeyed.
  ASSERT_TRUE(refreshed(relay_));
  // The other relay, too, now owes an answer, which it gives below.
  ASSERT_TRUE(other_.await(Command::kTurnRefresh, other_refreshes + 1));
  EXPECT_GE(now_ms() - obeyed_ms, timing.refresh_ms);
  EXPECT_EQ(notify(relay_), 4u);

  // While the login that this notice began is out, the other relay asks too, in its answer to a
  // refresh from before that login. A period has passed, so only the login under way holds it back.
  const int64_t reobeyed_ms = now_ms();
  ASSERT_TRUE(wait_until([&] { return now_ms() - reobeyed_ms >= timing.refresh_ms; }));
  EXPECT_EQ(notify(other_), 4u);
  accept();
}

TEST_F(ScriptedRelayTest, ARefreshAnswerIsTakenOnlyForARefreshThatWasSent) {
  SessionTiming timing = brisk_timing();
  timing.refresh_ms = 1000;
  start(timing);
  relay_.send(to_, Command::kTurnRes, with_code<TurnRes>(200));
  ASSERT_TRUE(client_->await("login 200"));
  new_events();
  const auto moved_to = [](uint16_t port) {
    const Net::InetAddress address("192.0.2.1", port);
    return with_props<TurnRefresh>({{"newpubip", std::to_string(address.to_key())}});
  };
  relay_.send(to_, Command::kTurnRefresh, moved_to(1));
  relay_.send(to_, Command::kTurnRefresh, with_props<TurnRefresh>({{"relogin_notify", "1"}}));
  EXPECT_THAT(new_events(), IsEmpty());
  ASSERT_THAT(relay_.received(Command::kTurnRefresh), IsEmpty());  // So none was owed.

  // One answer for the refresh.
  ASSERT_TRUE(relay_.await(Command::kTurnRefresh));
  for (const uint16_t port : {2, 3, 4}) relay_.send(to_, Command::kTurnRefresh, moved_to(port));
  relay_.send(to_, Command::kTurnRefresh, with_props<TurnRefresh>({{"relogin_notify", "1"}}));
  EXPECT_THAT(new_events(), ElementsAre("address 192.0.2.1:2"));
}

// Two relays of a two-party call each answer their refresh, and more, with a new address.
TEST_F(ScriptedRelayTest, ANewAddressInEveryAnswerIsPassedOnOnceAKeepAlive) {
  config_.relays.turn_addrs.push_back({other_.address().to_string()});
  SessionTiming timing = brisk_timing();
  timing.refresh_ms = 200;
  start(timing);
  for (Endpoint* relay : {&relay_, &other_}) {
    ASSERT_TRUE(relay->await(Command::kTurnReq));
    relay->send(to_, Command::kTurnRes, with_code<TurnRes>(200));
  }
  ASSERT_TRUE(client_->await("relogin 200"));
  const int64_t start_ms = now_ms();
  for (uint16_t port = 1; now_ms() - start_ms < 6 * timing.refresh_ms; ++port) {
    const Net::InetAddress moved("192.0.2.1", port);
    for (Endpoint* relay : {&relay_, &other_}) {
      relay->send(to_, Command::kTurnRefresh,
                  with_props<TurnRefresh>({{"newpubip", std::to_string(moved.to_key())}}));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(timing.refresh_ms / 20));
  }
  const int64_t periods = (now_ms() - start_ms) / timing.refresh_ms;
  const auto events = new_events();
  const auto passed_on = std::ranges::count_if(
      events, [](const std::string& event) { return event.starts_with("address "); });
  EXPECT_LE(passed_on, periods + 1);
  EXPECT_GE(passed_on, 2);
}

// The first login's retries to a relay that never answers go on for a long while.
TEST_F(ScriptedRelayTest, ANoticeFromTheRelayInUseIsObeyedWhileADeadRelayIsRetried) {
  config_.relays.turn_addrs.push_back({"127.0.0.1:1"});
  log_in();
  ASSERT_TRUE(relay_.await(Command::kTurnRefresh));
  relay_.send(to_, Command::kTurnRefresh, with_props<TurnRefresh>({{"relogin_notify", "1"}}));
  EXPECT_THAT(new_events(), ElementsAre("login start"));
  EXPECT_TRUE(relay_.await(Command::kTurnReq, 2));
}

TEST_F(ScriptedRelayTest, APeersEchoChoosesNotHowManyDatagramsWeSend) {
  config_.punching = true;
  SessionTiming timing = brisk_timing();
  timing.punch_ms = 100;
  timing.punch_retries = 5;
  const int64_t round_ms = timing.punch_ms * static_cast<int64_t>(timing.punch_retries);
  start(timing);
  relay_.send(to_, Command::kTurnRes, with_code<TurnRes>(200));
  ASSERT_TRUE(client_->await("login 200"));
  Endpoint far, farther;
  const auto echo_of = [](const Endpoint& endpoint) {
    SuperCallEcho echo;
    echo.local_addr_keys.assign(4000, endpoint.address().to_key());
    return echo;
  };
  const auto punches = [](const Endpoint& endpoint) {
    return endpoint.received(Command::kPunchReq).size();
  };
  relay_.send(to_, Command::kEcho, echo_of(other_), kPeerId, kChannelId);
  ASSERT_TRUE(other_.await(Command::kPunchReq, HolePunch::kMaxPeerAddresses));
  new_events();

  // Each echo changes the list, ends the round that it voids and may start one of its own; but
  // however often they come, a firing follows the one before by a punch interval at least, to no
  // more addresses than one round punches.
  const size_t first_round = punches(other_);
  const int64_t flood_start_ms = now_ms();
  for (int echo = 0; now_ms() - flood_start_ms < 2 * round_ms; ++echo) {
    relay_.send(to_, Command::kEcho, echo_of(echo % 2 ? other_ : far), kPeerId, kChannelId);
    std::this_thread::sleep_for(std::chrono::milliseconds(timing.punch_ms / 10));
  }
  relay_.send(to_, Command::kEcho, echo_of(farther), kPeerId, kChannelId);
  // Once the latest list has had its first firing, a punch interval after the flood's last, none
  // of the flood's is still on its way.
  ASSERT_TRUE(farther.await(Command::kPunchReq, HolePunch::kMaxPeerAddresses));
  new_events();
  // As many firings as the flood's time holds, and one that was on its way as it began.
  const int64_t firings = (now_ms() - flood_start_ms) / timing.punch_ms + 2;
  const size_t far_punches = punches(far);
  const size_t other_punches = punches(other_);
  const auto flood_punches = static_cast<int64_t>(other_punches - first_round + far_punches);
  // The changed lists were punched as they came, not held back.
  EXPECT_GE(flood_punches, static_cast<int64_t>(HolePunch::kMaxPeerAddresses));
  EXPECT_LE(flood_punches, static_cast<int64_t>(HolePunch::kMaxPeerAddresses) * firings);

  // The latest list is punched for a whole round, and what the flood listed no more.
  EXPECT_TRUE(
      farther.await(Command::kPunchReq, HolePunch::kMaxPeerAddresses * timing.punch_retries));
  EXPECT_EQ(punches(far), far_punches);
  EXPECT_EQ(punches(other_), other_punches);
}

}  // namespace
}  // namespace plax::test
