// The relay's protocol in simulated time. The clients' signalling is the library's own.
#include "service/relay_core.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "engine/protocol/peer_messages.h"
#include "engine/signalling/subscribe_module.h"
#include "support/hex.h"
#include "support/simulated_clock.h"

namespace plax::service {
namespace {

using test::from_hex;
using testing::ElementsAre;
using testing::IsEmpty;
using enum VideoSimulcastRes;

constexpr uint64_t kChannel = 1001;
constexpr uint8_t kMask = 0x5A;

uint64_t relay_key(size_t address_index) {
  return Net::InetAddress("127.0.0.1", 8000 + address_index).to_key();
}

struct Client {
  Client(RelayCore& relay, uint64_t id) : core(relay), uid(id), source("10.0.0.1", id) {}

  void send(Command command, ByteView body, uint16_t transport_seq = 0) {
    // The channel id shares its field with the transport number, which takes the top 16 bits:
    // channel 1001 with number 0x1234 becomes 0x1234'0000'0000'03E9.
    const SUPER_HEADER header(command, uid, relay_key(address_index),
                              kChannel | uint64_t{transport_seq} << 48);
    core.on_datagram(
        *Incoming::parse(address_index, source, wire::make_datagram(header, body), now_us()));
  }
  void send(Command command, const PPN::Marshallable& body, uint16_t transport_seq = 0) {
    send(command, PPN::serialize(body), transport_seq);
  }
  void send_data(Command command, const std::string& hex = "00", uint16_t transport_seq = 0) {
    send(command, TurnData(from_hex(hex)), transport_seq);
  }

  // The module's signalling goes back into the relay through send(). The callbacks capture this,
  // so a Client must stay at its address for as long as its module lives.
  SubscribeCallbacks callbacks() {
    return {.send_data_callback =
                [this](ByteView payload, Command command) {
                  // Counted before the reachability check, so a test can see that the client tried
                  // to connect even while nothing it sends reaches the relay.
                  connect_requests += command == Command::kConnectKcp;
                  if (reachable) send(command, payload);
                },
            .subscribe_audio_result_callback = [this](int code) { audio_results.push_back(code); },
            .remote_publish_callback = [this](uint64_t id, const auto& all) { video[id] = all; },
            .remote_unpublish_callback = [this](uint64_t id) { video.erase(id); },
            .remote_bandwidth_limit_callback = [this](const auto& all) { limits = all; }};
  }

  RelayCore& core;
  uint64_t uid;
  Net::InetAddress source;
  size_t address_index = 0;
  bool reachable = true;
  PPN::PROPERTIES login_props;

  std::vector<Incoming> inbox;  // All but signalling.
  std::map<uint64_t, std::vector<uint32_t>> video;
  std::map<uint32_t, uint16_t> limits;
  std::vector<int> audio_results;
  int connect_requests = 0;
  // Declared after uid, because its initialiser reads uid and members are initialised in order of
  // declaration.
  SubscribeModule module{{kChannel, uid, kMask}, 0, callbacks()};
};

class RelayCoreTest : public testing::Test {
 protected:
  // Uids run from 1 in order of creation, which is what client(uid) relies on. The uid is also the
  // source port, so clients start with distinct addresses.
  Client& add_client() { return clients_.emplace_back(core_, clients_.size() + 1); }

  // Hands each outgoing datagram to the client whose current source matches its destination; one
  // for an unknown address is dropped silently. Signalling goes straight into the client's module,
  // the rest waits in its inbox. The header must name the relay address that the datagram leaves
  // from.
  void deliver() {
    for (const Outgoing& out : core_.take_outgoing()) {
      for (Client& client : clients_) {
        if (client.source != out.to) continue;
        const auto packet = Incoming::parse(out.address_index, out.to, out.datagram, 0).value();
        EXPECT_EQ(packet.header.dst_id, relay_key(out.address_index));
        if (packet.header.command == Command::kPubSub) {
          client.module.on_recv_data(packet.body());
        } else {
          client.inbox.push_back(packet);
        }
      }
    }
  }

  // Delivers first and then empties the inbox, so a call whose result is ignored serves to discard
  // older mail. log_in() and refresh() do so before they send, which makes at(0) the answer to
  // their own request.
  std::vector<Incoming> take(Client& client) {
    deliver();
    return std::exchange(client.inbox, {});
  }

  std::vector<int> commands(Client& client) {
    std::vector<int> all;
    for (const Incoming& in : take(client)) all.push_back(static_cast<int>(in.header.command));
    return all;
  }

  // Advances time in steps of 50 ms, so a duration is rounded up to a multiple of 50. In each step
  // the clients' modules act before the relay's signalling, and then the results are delivered. It
  // never calls core_.tick(), so a test that needs timeouts or feedback reports must do that
  // itself.
  void run(int duration_ms = 400) {
    for (; duration_ms > 0; duration_ms -= 50) {
      clock_.advance_ms(50);
      for (Client& client : clients_) {
        client.module.on_timer();
        client.module.update();
      }
      core_.update_signalling(now_us());
      deliver();
    }
  }

  TurnRes log_in(Client& client) {
    TurnReq_1 request;
    request.meeting = meeting_;
    request.props = client.login_props;
    take(client);
    client.send(Command::kTurnReq, request);
    return take(client).at(0).read<TurnRes>();
  }

  // Members 1 to `count`, with server uids 0x2000, 0x4000, ..., each publishing two layers.
  void start_call(int count) {
    // Each client logs in first, because its module needs the server uid from the answer before it
    // publishes. It is then told of all uids up to count, its own and those not yet logged in
    // included. Nothing is exchanged between the modules until run().
    for (int i = 0; i < count; ++i) {
      Client& client = add_client();
      client.module.UpdateSvrUid(std::stoi(log_in(client).props.get("svr_uid")));
      client.module.publish_audio();
      client.module.publish_video({{kHigh, {640, 360, 25}}, {kLow, {160, 90, 15}}}, {});
      for (int uid = 1; uid <= count; ++uid) client.module.OnUserJoin(uid, false);
    }
    run();
  }

  Client& client(uint64_t uid) { return clients_.at(uid - 1); }

  TurnRefreshMultiRes refresh(Client& member, const TurnRefreshMultiReq& request = {}) {
    take(member);
    member.send(Command::kRefreshMultiReq, request);
    return take(member).at(0).read<TurnRefreshMultiRes>();
  }

  test::SimulatedClock clock_{64'001};
  bool meeting_ = true;
  RelayCore core_{kMask};
  // A deque, because emplace_back() leaves existing elements where they are. The modules'
  // callbacks and the references held by the tests would dangle if a Client moved.
  std::deque<Client> clients_;
};

TEST_F(RelayCoreTest, LoginAnswerHasItsExactBytes) {
  Client& a = add_client();
  a.send(Command::kTurnReq, from_hex("0100 74 0000 0200 04000000 01000000"
                                     "0c00 72746d705f6172715f6b6579 0100 31"));
  EXPECT_EQ(test::to_hex(take(a).at(0).datagram),
            test::to_hex(from_hex("5900 0c 36 e903000000000000 1f4000007f000001 0100000000000000"
                                  "c8000000 000100000a000001 03000000"
                                  "0800 617564696f726564 0100 31"
                                  "0c00 72746d705f6172715f6b6579 0100 31"
                                  "0700 7376725f756964 0400 38313932")));
}

TEST_F(RelayCoreTest, RefusesTheWrongModeAThirdPartyAndWhenTold) {
  meeting_ = false;
  start_call(2);
  Client& third = add_client();
  EXPECT_EQ(log_in(third).code, RelayCore::kFull);
  // A member may log in again although the channel is full, and it keeps its server uid, 8192 or
  // 0x2000.
  EXPECT_EQ(log_in(client(1)).props.get("svr_uid"), "8192");
  meeting_ = true;
  EXPECT_EQ(log_in(third).code, 102u);
  core_.login_policy().code = 109;
  // The request still has the meeting flag set, on a two-party channel, yet the answer is the
  // policy's 109: a code set there comes before the check of the mode.
  EXPECT_EQ(log_in(client(1)).code, 109u);
}

TEST_F(RelayCoreTest, RefusesMembersBeyondItsMost) {
  core_.login_policy().max_members = 3;
  start_call(3);
  Client& fourth = add_client();
  EXPECT_EQ(log_in(fourth).code, RelayCore::kFull);
  EXPECT_EQ(log_in(client(3)).code, LoginResInfo::kOk);  // One of the three, again.
  core_.login_policy().max_members = 4;
  EXPECT_EQ(log_in(fourth).code, LoginResInfo::kOk);
}

TEST_F(RelayCoreTest, ListsFollowSubscriptionsLogoutsAndTimeouts) {
  start_call(3);
  // A stream's id is the server uid of its owner plus a part for the layer: member 2 has 0x4000,
  // so its high layer is 0x4014 and its low one 0x4011. Member 1 sees the lists of the two others
  // but not its own.
  EXPECT_THAT(client(1).video[2], ElementsAre(0x4014, 0x4011));
  EXPECT_EQ(client(1).video.size(), 2u);

  core_.signalling().set_bandwidth_limit(300);
  client(2).module.subscribe_video(1, kHigh);
  client(3).module.subscribe_video(1, kLow);
  run();
  EXPECT_TRUE(client(1).module.IsSsrcMarked(0x2014) && client(1).module.IsSsrcMarked(0x2011));
  EXPECT_EQ(client(1).limits[0x2011], 300);

  client(2).send(Command::kLogout, TurnLogoutNew_2());
  // The second logout finds no member and must cause no second notice, so member 1 sees command 20
  // once.
  client(2).send(Command::kLogout, TurnLogoutNew_2());
  run();
  EXPECT_THAT(commands(client(1)), ElementsAre(20));
  EXPECT_FALSE(client(1).video.contains(2) || client(1).module.IsSsrcMarked(0x2014));

  // From here nothing of member 3 reaches the relay. It is still listed after 28 s of silence and
  // gone after 31 s, so the limit lies between the two. The removal happens in tick(), and the
  // run() after the second tick carries the changed lists to member 1.
  client(3).reachable = false;
  run(28'000);
  core_.tick(now_us());
  EXPECT_EQ(refresh(client(1)).members.size(), 1u);
  run(3000);
  core_.tick(now_us());
  run();
  EXPECT_THAT(client(1).video, IsEmpty());
  EXPECT_FALSE(client(1).module.IsSsrcMarked(0x2011));
  EXPECT_EQ(client(1).connect_requests, 0) << "heartbeats are answered";
}

TEST_F(RelayCoreTest, SignallingRestartsExactlyWhenTheClientsDoes) {
  start_call(2);
  Client& a = client(1);
  // A subscription that is answered exactly once with 0 shows that both ends still agree on the
  // state of their signalling. If one side had restarted alone, the result would be missing or
  // wrong. The exchange clears the results for the next step.
  const auto expect_in_step = [&](const char* after) {
    a.module.subscribe_audio();
    run();
    EXPECT_THAT(std::exchange(a.audio_results, {}), ElementsAre(0)) << after;
  };
  log_in(a);
  expect_in_step("a repeated request");

  run(5000);
  // A login that arrives at a second relay address belongs to the same session, so the relay must
  // keep its signalling state.
  a.address_index = 1;
  log_in(a);
  expect_in_step("the same login at a further address");

  a.login_props.set("is_relogin", "1");
  for (int round = 0; round < 2; ++round) {
    // Here the client's module does restart, so the relay has to restart with it, but once for the
    // whole relogin: the login at address 1 repeats the one at address 0 and must not reset the
    // state again. The video lists are cleared to show that they are pushed afresh. Each round
    // ends with a refresh, so the second relogin follows a refresh and not another login.
    a.module.Reset();
    a.video.clear();
    for (a.address_index = 0; a.address_index < 2; ++a.address_index) {
      log_in(a);
      expect_in_step("a relogin");
    }
    a.address_index = 0;
    EXPECT_EQ(a.video.size(), 1u) << "the lists are pushed again";
    refresh(a);
  }

  // With its signalling cut off, the client in time asks to connect anew. The loop goes on in
  // single steps until the first such request is counted, which is itself lost, and then the
  // client is reachable again.
  a.reachable = false;
  run(4000);
  while (a.connect_requests == 0) run(50);
  a.reachable = true;
  run();
  expect_in_step("a connect request");

  core_.signalling().set_refusal_code(403);
  a.module.subscribe_audio();
  run();
  // The client reports a refusal as -1, whatever code the relay gave.
  EXPECT_THAT(a.audio_results, ElementsAre(-1));
}

TEST_F(RelayCoreTest, MeetingRefreshListsTheOthersWithTheirIdentities) {
  start_call(1);
  Client& b = add_client();
  // This is 2^32 + 5, an identity that does not fit in 32 bits.
  b.login_props.set("idty", "4294967301");
  log_in(b);
  TurnRefreshMultiReq request;
  request.send_time_ms = 9;
  EXPECT_EQ(PPN::serialize(refresh(client(1), request)),
            from_hex("00000000 0900000000000000 01000000 0200000000000000 6c000000 05000000"
                     "00000000"));

  request.flags.has_identity = true;
  request.identity = 77;
  refresh(b, request);
  // A refresh without the identity flag leaves the 77 from the one before in place.
  refresh(b);
  EXPECT_EQ(refresh(client(1)).members.at(0).identity, 77u);

  b.login_props.set("idty", "6");
  // A login with another identity counts as a new client under the same uid, so it gets a fresh
  // server uid: 24576 is 0x6000, the third given out, and not the 0x4000 that b had.
  EXPECT_EQ(log_in(b).props.get("svr_uid"), "24576") << "a restarted client";
  EXPECT_EQ(refresh(client(1)).members.at(0).identity, 6u);

  // The member is now seen at another address, and the refresh is answered there with the
  // address's key, so that the client learns of the change.
  b.source = Net::InetAddress("10.0.0.9:9");
  EXPECT_EQ(refresh(b).props.get("newpubip"), std::to_string(b.source.to_key()));
}

TEST_F(RelayCoreTest, TwoPartyForwardsUnchangedFromTheAddressOfArrival) {
  meeting_ = false;
  start_call(1);
  Client& a = client(1);
  // With no peer in the channel the echo goes nowhere, so three datagrams bring two answers: one
  // to the refresh and one to the round-trip request, which returns its values.
  a.send_data(Command::kEcho);
  a.send(Command::kTurnRefresh, TurnRefresh());
  a.send(Command::kTurnRttReq, from_hex("07000000 0900000000000000"));
  const auto answers = take(a);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(to_bytes(answers[0].body()), Bytes(8));
  EXPECT_EQ(to_bytes(answers[1].body()), from_hex("07000000 00000000 0900000000000000"));

  Client& b = add_client();
  log_in(b);
  a.address_index = b.address_index = 1;
  log_in(a);
  a.send_data(Command::kEcho);
  // The echo arrived at address 1, but b has so far logged in at address 0 alone, so it leaves
  // from there. Once b has also logged in at address 1, datagrams leave from the address they
  // arrived at.
  EXPECT_EQ(take(b).at(0).address_index, 0u) << "the only address where the peer is";
  log_in(b);

  for (const int number : {14,  16,  18,  21,  22,  23,  25,  26,  27,  71,  72, 120,
                           121, 122, 130, 161, 162, 164, 165, 169, 170, 172, 173}) {
    const auto command = static_cast<Command>(number);
    a.send_data(command, "abcd", 0x1234);
    const auto forwarded = take(b);
    ASSERT_EQ(forwarded.size(), 1u) << number;
    // The whole datagram is compared: unlike in a meeting, the sender's transport number 0x1234
    // survives.
    EXPECT_EQ(forwarded[0].datagram,
              wire::make_datagram(SUPER_HEADER(command, 1, relay_key(1), 0x1234'0000'0000'03E9),
                                  from_hex("0200 abcd")));
  }
  a.send_data(Command::kPunchReq);
  core_.tick(now_us());
  EXPECT_THAT(take(a), IsEmpty());
  // The uid is still a's but the source is not the one it logged in from, so neither the audio nor
  // the logout may reach b. The check below also covers the punch request, since b's inbox was
  // last emptied before it.
  a.source = Net::InetAddress("10.6.6.6:1");
  a.send_data(Command::kAudio);
  a.send(Command::kLogout, TurnLogoutNew_2());
  EXPECT_THAT(take(b), IsEmpty());
}

class MeetingTest : public RelayCoreTest {
 protected:
  // Member 2 takes the high layer of member 1 and audio, member 3 its low layer only.
  MeetingTest() {
    start_call(3);
    client(2).module.subscribe_video(1, kHigh);
    client(2).module.subscribe_audio();
    client(3).module.subscribe_video(1, kLow);
    run();
  }
};

TEST_F(MeetingTest, MediaGoesToItsSubscribersAndIsRenumbered) {
  for (const int number : {16, 172, 164, 162, 169, 161, 173, 165, 14, 120, 122}) {
    client(1).send_data(static_cast<Command>(number), "00", 500);
  }
  client(3).send_data(Command::kAudio, "00", 900);
  // Delivers without emptying the inboxes, because commands() below needs the same datagrams once
  // more.
  deliver();
  for (size_t i = 0; i < client(2).inbox.size(); ++i) {
    // The senders numbered their datagrams 500 and 900, but each receiver gets one unbroken
    // sequence from 0 across all senders, so that it can tell its own losses.
    EXPECT_EQ(client(2).inbox[i].header.transport_seq(), i);
  }
  EXPECT_THAT(commands(client(2)), ElementsAre(16, 172, 164, 173, 165, 16));
  // Member 3 gets 169 and 161 twice although each was sent once: 173 and 165 reach member 2 as
  // they are, but arrive at a subscriber of the low layer as 169 and 161.
  EXPECT_THAT(commands(client(3)), ElementsAre(169, 161, 169, 161));
  EXPECT_THAT(commands(client(1)), IsEmpty());

  AppNotifyData key_frame_request;
  key_frame_request.target_id = 1;
  client(2).send(Command::kAppNotify, key_frame_request);
  EXPECT_THAT(commands(client(1)), ElementsAre(22));
  EXPECT_THAT(commands(client(3)), IsEmpty());
}

TEST_F(MeetingTest, ANackIsSplitByOwner) {
  const std::string head = "02 07000000 00 09";
  const std::string audio_of_1 = "00200000 80 01 05000000 03000000";
  const std::string audio_of_3 = "00600000 80 01 06000000 00000000";
  const std::string video_of_1 = "14200000 01 01 01000000 00000000 82 02" + std::string(32, '1');
  // Announces two entries but holds one. The incomplete block is dropped, while the complete
  // blocks before it are still passed on.
  const std::string cut_short = "14600000 81 02 01000000 00000000";
  client(2).send_data(Command::kRtx, head + audio_of_1 + audio_of_3 + video_of_1 + cut_short);
  // Each owner gets the common head followed by its own blocks in their original order. The server
  // uid in the stream id decides: 0x2000 is member 1 and 0x6000 member 3.
  EXPECT_EQ(take(client(1)).at(0).read<TurnData>().data, from_hex(head + audio_of_1 + video_of_1));
  EXPECT_EQ(take(client(3)).at(0).read<TurnData>().data, from_hex(head + audio_of_3));
}

TEST_F(MeetingTest, ARetransmissionGoesToThoseWhoReceiveItsStream) {
  // Sends one retransmission from member 1 and names the members it reached, such as "2" or "23",
  // or nothing.
  const auto receivers = [&](const std::string& type, const std::string& ssrc_and_kind) {
    client(1).send_data(Command::kRtx, type + "00000000 00 09" + ssrc_and_kind + "0100 aa");
    return std::string(take(client(2)).empty() ? "" : "2") + (take(client(3)).empty() ? "" : "3");
  };
  EXPECT_EQ(receivers("03", "00200000 80"), "2");
  EXPECT_EQ(receivers("03", "14200000 81"), "2");
  EXPECT_EQ(receivers("03", "11200000 82"), "3");
  EXPECT_EQ(receivers("05", "14200000 81"), "") << "padding";
  // Once the low layer stands in for the high one, member 2 receives it too, so it must also get
  // the retransmissions of the low stream. The take() removes the video packet itself from its
  // inbox.
  client(1).send_data(Command::kVideoLowAsHigh);
  take(client(2));
  EXPECT_EQ(receivers("03", "11200000 81"), "23");
}

TEST_F(RelayCoreTest, AMeetingsSenderGetsArrivalAndLossFeedback) {
  Client& a = add_client();
  log_in(a);
  const auto report = [&] {
    core_.tick(now_us());
    const auto all = take(a);
    return all.empty() ? std::string() : test::to_hex(all.at(0).body());
  };
  a.send_data(Command::kAudio, "00", 10);
  clock_.advance_ms(20);
  a.send_data(Command::kRtx, "00", 11);
  clock_.advance_ms(40);
  a.send_data(Command::kVideoHigh, "00", 13);
  EXPECT_EQ(report(), "00e803000900000a0004d4400450a0");
  // Nothing has arrived since the last report, so the tick sends none.
  EXPECT_EQ(report(), "");

  a.send_data(Command::kAudio, "00", 12);  // Too late.
  clock_.advance_ms(3);
  a.send_data(Command::kAudio, "00", 16);
  clock_.advance_ms(1);
  // Number 15 arrives 1 ms after 16, so this report has to express a step back in time.
  a.send_data(Command::kAudio, "00", 15);
  EXPECT_EQ(report(), "01e903000900000e0003c60004fffc");

  Client& b = add_client();
  log_in(b);
  // The peer reports first, so that its figures are there when a asks. The answer gives a the
  // peer's loss, 0x40, and not the 0x80 that a sent.
  b.send(Command::kDownstreamLoss, from_hex("2a00 4000 00000000 00000000"));
  a.send(Command::kDownstreamLoss, from_hex("3000 8000 00000000 00000000"));
  const auto answer = take(a).at(0).read<ClientDownStreamLossRate>();
  EXPECT_EQ(answer.link.loss_q8, 0x40);
  // What a request to b takes beyond a's own round trip.
  ASSERT_EQ(answer.members.size(), 1u);
  EXPECT_EQ(answer.members.at(b.uid).rtt_ms, 42);
}

TEST_F(MeetingTest, SurvivesAnyBytesFromAMember) {
  const std::vector<Bytes> seeds = {
      from_hex("1500 02 07000000 00 09 00400000 80 01 05000000 03000000"),
      from_hex("0f00 03 07000000 00 09 14200000 81 0100 aa"),
      from_hex("00000000 51 00 8000 00000000 09000000 00000000 01000000 aa"),
      PPN::serialize(TurnReq_1()), PPN::serialize(TurnRefreshMultiReq())};
  // A fixed seed makes a failure repeatable. Each round starts from a well-formed body, in a third
  // of the cases cuts or extends it to 0 to 39 bytes, and replaces about one byte in twelve.
  std::mt19937 random(1);
  for (int i = 0; i < 30'000; ++i) {
    Bytes body = seeds[random() % seeds.size()];
    if (random() % 3 == 0) body.resize(random() % 40);
    for (uint8_t& byte : body) {
      if (random() % 12 == 0) byte = random();
    }
    const auto command = random() % 4 ? static_cast<Command>(random()) : Command::kRtx;
    // A logout is left out because it would remove member 1, which the final count needs. The
    // simulated clock stands still, so nobody times out either.
    if (command != Command::kLogout) client(1).send(command, body, random());
    if (i % 100 == 0) core_.tick(now_us());
    // This also tests the output: deliver() parses whatever the relay sends to a client and would
    // throw on a malformed datagram.
    deliver();
  }
  EXPECT_EQ(refresh(client(2)).members.size(), 2u);
}

}  // namespace
}  // namespace plax::service
