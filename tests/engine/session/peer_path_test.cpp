// Who speaks for the peer of a two-party call with punching. The test plays the relay, the peer's
// sockets and strangers: sockets at addresses of their own that have guessed the ids, as the
// channel service hands them out in order, and send well-formed datagrams in the peer's name.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
#include "engine/session/hole_punch.h"
#include "engine/session/peer_addresses.h"

namespace plax::test {
namespace {

constexpr uint64_t kUid = 7;
constexpr uint64_t kPeerId = 8;

// A call that has logged in and met the peer, whose echo announced `local` and `public_host`.
struct Call {
  explicit Call(SessionTiming timing = brisk_timing()) : timing(timing) {}

  void start() {
    SessionConfig config = control_config(kUid, {relay.address()});
    config.punching = true;
    client.emplace(config, timing);
    to = client->address();
    ASSERT_TRUE(answer_login(Net::InetAddress()));
    ASSERT_TRUE(client->await("login 200"));
    SuperCallEcho echo;
    echo.local_addr_keys = {local.address().to_key()};
    echo.public_addr_key = public_host.address().to_key();
    relay.send(to, Command::kEcho, echo, kPeerId, kChannelId);
    ASSERT_TRUE(client->await("connected by echo"));
    new_events();
  }
  // Accepts our latest login, which finds us at `own_public_addr`.
  [[nodiscard]] bool answer_login(const Net::InetAddress& own_public_addr) {
    if (!relay.await(Command::kTurnReq, ++logins)) return false;
    TurnRes accepted;
    accepted.code = 200;
    accepted.public_addr_key = own_public_addr.to_key();
    relay.send(to, Command::kTurnRes, accepted, kChannelId, kUid);
    return true;
  }

  void send_as_peer(DatagramPort& from, Command command, const PPN::Marshallable& body) {
    from.send(to, command, body, kPeerId, kChannelId);
  }
  void punch(DatagramPort& from) {
    send_as_peer(from, Command::kPunchReq, UDPHoleReq());
    send_as_peer(from, Command::kPunchRes, UDPHoleRes());
  }
  // As the peer's round does, a request each punch interval until one is answered.
  [[nodiscard]] bool punch_until_answered(DatagramPort& from) {
    const size_t answers = from.count(Command::kPunchRes);
    return wait_until([&] {
      send_as_peer(from, Command::kPunchReq, UDPHoleReq());
      return from.await(Command::kPunchRes, answers + 1,
                        std::chrono::milliseconds(timing.punch_ms));
    });
  }
  void audio_from(DatagramPort& from) {
    send_as_peer(from, Command::kAudio, TurnData(Bytes(20, 1)));
  }
  // The peer's media as the relay brings it, which it does only while the peer's path to us is not
  // direct, for `stretch` at a sound frame's pace.
  void audio_through_relay_for(std::chrono::milliseconds stretch) {
    const auto end = std::chrono::steady_clock::now() + stretch;
    do {
      relay.send(to, Command::kAudio, TurnData(Bytes(20, 1)), kPeerId, kChannelId);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
  }

  // What everything sent so far has caused. The session reads in order and answers the relay's
  // probe last; a task queued behind the peer's media on its receive worker runs after that media.
  std::vector<std::string> new_events() {
    relay.send(to, Command::kTurnRttReq, UdpRttReq(), kChannelId, kUid);
    EXPECT_TRUE(relay.await(Command::kTurnRttRes, ++probes));
    const auto handled = std::make_shared<std::atomic<bool>>(false);
    client->session().workers().invoke_on_recv_worker([handled] { *handled = true; }, kPeerId,
                                                      /*create=*/true);
    EXPECT_TRUE(wait_until([&] { return handled->load(); }));
    const auto events = client->events();
    return {events.begin() + std::exchange(seen, std::ssize(events)), events.end()};
  }
  size_t new_count(const std::string& event) { return std::ranges::count(new_events(), event); }
  Net::InetAddress media_destination() { return client->session().route().media_destination(); }

  const SessionTiming timing;
  DatagramPort relay;
  // The peer's socket as its own interface and as the relay see it; and as we see it where its NAT
  // maps each destination apart: the announced public host at another port.
  DatagramPort local{"127.0.0.2"};
  DatagramPort public_host;
  DatagramPort mapped;
  // At an address of its own, and at the peer's interface address but another port: only the
  // public host is taken at any port.
  DatagramPort stranger{"127.0.0.77"};
  DatagramPort beside_local{"127.0.0.2"};
  std::optional<ControlClient> client;
  Net::InetAddress to;
  size_t logins = 0;
  size_t probes = 0;
  std::ptrdiff_t seen = 0;
};

TEST(PeerPathTest, APunchIsTakenOnlyFromAnAddressThatThePeerAnnounced) {
  for (DatagramPort Call::*peer : {&Call::local, &Call::public_host, &Call::mapped}) {
    Call call;
    DatagramPort& from = call.*peer;
    SCOPED_TRACE(from.address().to_string());
    call.start();
    for (int i = 0; i < 3; ++i) {
      call.punch(call.stranger);
      call.punch(call.beside_local);
    }
    EXPECT_EQ(call.new_count("p2p 4"), 0u);
    EXPECT_EQ(call.media_destination(), call.relay.address());

    // The peer's request is answered, and once its answer comes from there too, media goes there.
    // Behind a NAT that maps each destination apart, its punches come from its public host at
    // another port, which is taken once the announced addresses have had their turn; and since
    // anyone at its host could answer from there, its own media must come from there too.
    if (peer == &Call::mapped) {
      ASSERT_TRUE(call.punch_until_answered(from));
      call.send_as_peer(from, Command::kPunchRes, UDPHoleRes());
      EXPECT_EQ(call.new_count("p2p 4"), 0u);
      call.audio_from(from);
    } else {
      call.send_as_peer(from, Command::kPunchReq, UDPHoleReq());
      EXPECT_TRUE(from.await(Command::kPunchRes));
      call.send_as_peer(from, Command::kPunchRes, UDPHoleRes());
    }
    EXPECT_EQ(call.new_count("p2p 4"), 1u);
    EXPECT_EQ(call.media_destination(), from.address());

    // Nothing ever went to those that the peer did not announce, our own punches included.
    call.punch(call.stranger);
    call.new_events();
    EXPECT_EQ(call.stranger.count(), 0u);
    EXPECT_EQ(call.beside_local.count(), 0u);
  }
}

// The peer's own media and data, and copies of them sent from elsewhere.
TEST(PeerPathTest, OnceDirectOnlyThePunchedPathSpeaksForThePeer) {
  Call call;
  call.start();
  const std::pair<Command, const char*> kinds[] = {{Command::kAudio, "audio from 8"},
                                                   {Command::kAppData, "heard 8"}};
  const auto taken_from = [&](std::initializer_list<DatagramPort*> senders) {
    for (DatagramPort* sender : senders) {
      for (const auto& [command, _] : kinds) {
        call.send_as_peer(*sender, command, TurnData(Bytes(20, 1)));
      }
    }
    const auto events = call.new_events();
    std::vector<size_t> taken;
    for (const auto& [_, event] : kinds) taken.push_back(std::ranges::count(events, event));
    return taken;
  };
  // Before we are direct the peer may be, and send from any address that it announced; but not
  // from its public host at a port that no round of ours has taken.
  EXPECT_EQ(taken_from({&call.stranger, &call.beside_local, &call.local, &call.mapped}),
            std::vector<size_t>(2, 1));

  call.punch(call.local);
  ASSERT_EQ(call.new_count("p2p 4"), 1u);
  // From then on, only from where it punched: not even from what it announced but never punched.
  EXPECT_EQ(taken_from(
                {&call.stranger, &call.beside_local, &call.public_host, &call.mapped, &call.local}),
            std::vector<size_t>(2, 1));

  // An echo that lists other addresses voids our path, while the peer's may still be direct: where
  // it punched from speaks for it still.
  SuperCallEcho changed;
  changed.local_addr_keys = {Net::InetAddress("127.0.0.3", 9).to_key()};
  changed.public_addr_key = call.public_host.address().to_key();
  call.relay.send(call.to, Command::kEcho, changed, kPeerId, kChannelId);
  call.new_events();
  EXPECT_EQ(call.media_destination(), call.relay.address());
  EXPECT_EQ(taken_from({&call.stranger, &call.beside_local, &call.local}),
            std::vector<size_t>(2, 1));
  EXPECT_EQ(call.stranger.count(), 0u);
}

// On the relay, its public host at another port speaks for the peer only where a round of ours
// took its punch, as behind a NAT that maps each destination apart, and only while that stands:
// any other port there is whoever is at the peer's host or behind its NAT.
TEST(PeerPathTest, OnTheRelayOnlyThePublicHostPortThatTheRoundTookSpeaksForThePeer) {
  Call call;
  DatagramPort host_stranger;
  call.start();
  const auto taken_from = [&](DatagramPort& sender) {
    call.audio_from(sender);
    return call.new_count("audio from 8");
  };
  EXPECT_EQ(taken_from(call.mapped), 0u);
  EXPECT_EQ(taken_from(host_stranger), 0u);

  ASSERT_TRUE(call.punch_until_answered(call.mapped));
  EXPECT_EQ(call.new_count("p2p 4"), 0u);
  EXPECT_EQ(taken_from(host_stranger), 0u);
  EXPECT_EQ(taken_from(call.mapped), 1u);

  // A changed echo voids the round: the port that it took is forgotten with it.
  SuperCallEcho changed;
  changed.local_addr_keys = {Net::InetAddress("127.0.0.3", 9).to_key()};
  changed.public_addr_key = call.public_host.address().to_key();
  call.relay.send(call.to, Command::kEcho, changed, kPeerId, kChannelId);
  call.new_events();
  EXPECT_EQ(taken_from(call.mapped), 0u);
  EXPECT_EQ(taken_from(call.public_host), 1u);
  EXPECT_EQ(host_stranger.count(), 0u);
}

// Behind a NAT that maps each destination apart, whoever is at the peer's host can punch us first
// from another port there, answer our punch and send a datagram. What it cannot do is stop the
// relay bringing the peer's media, which the relay does for as long as the peer is not direct: such
// a port carries our media only once that has stopped, and is given up for the round, and speaks
// for the peer no more, whenever the relay brings the peer's media a while after its answer or
// while our media goes there.
TEST(PeerPathTest, APortOfThePeersHostCarriesOurMediaOnlyOnceTheRelayNoLongerBringsThePeers) {
  Call call;
  DatagramPort& host_stranger = call.mapped;
  DatagramPort peer_port;  // The peer's own, at its public host too.
  call.start();
  const auto punches_only = [](DatagramPort& port) {
    return port.count() == port.count(Command::kPunchReq) + port.count(Command::kPunchRes);
  };
  const auto taken_from = [&](DatagramPort& sender) {
    call.new_events();
    call.audio_from(sender);
    return call.new_count("audio from 8");
  };

  ASSERT_TRUE(call.punch_until_answered(host_stranger));
  call.send_as_peer(host_stranger, Command::kPunchRes, UDPHoleRes());
  call.audio_through_relay_for(std::chrono::milliseconds(0));
  call.audio_from(host_stranger);
  EXPECT_EQ(call.new_count("p2p 4"), 0u);
  EXPECT_EQ(call.media_destination(), call.relay.address());

  // The relay still brings the peer's media well after the answer: the port is not the peer's.
  call.audio_through_relay_for(
      std::chrono::milliseconds(HolePunch::kRelayMediaAfterAnswerMs + 200));
  EXPECT_EQ(taken_from(host_stranger), 0u);
  const size_t answers = host_stranger.count(Command::kPunchRes);
  call.send_as_peer(host_stranger, Command::kPunchReq, UDPHoleReq());
  call.new_events();
  EXPECT_EQ(host_stranger.count(Command::kPunchRes), answers);

  // The peer's own port takes its place in the round. The peer goes direct once we answer it, and
  // what it sent through the relay before may still come a little after its first datagram; our
  // media goes direct only once the relay has brought none for a quiet.
  ASSERT_TRUE(call.punch_until_answered(peer_port));
  call.send_as_peer(peer_port, Command::kPunchRes, UDPHoleRes());
  call.audio_through_relay_for(std::chrono::milliseconds(0));
  EXPECT_EQ(taken_from(peer_port), 1u);
  EXPECT_EQ(call.new_count("p2p 4"), 0u);
  ASSERT_TRUE(wait_until([&] {
    call.audio_from(peer_port);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return call.new_count("p2p 4") == 1;
  }));
  EXPECT_EQ(call.media_destination(), peer_port.address());

  // While our media goes there, the relay brings the peer's media again: back to the relay.
  call.audio_through_relay_for(std::chrono::milliseconds(0));
  EXPECT_EQ(call.new_count("p2p 5"), 1u);
  EXPECT_EQ(call.media_destination(), call.relay.address());
  EXPECT_EQ(taken_from(peer_port), 0u);
  EXPECT_TRUE(punches_only(host_stranger));
}

// Once the call has given the direct path up for the relay, the public host's other port that was
// our path is whoever is at the peer's host as much as the peer.
TEST(PeerPathTest, APortOfThePeersHostSpeaksForThePeerNoMoreOnceTheDirectPathIsGivenUp) {
  Call call;
  call.start();
  ASSERT_TRUE(call.punch_until_answered(call.mapped));
  call.send_as_peer(call.mapped, Command::kPunchRes, UDPHoleRes());
  call.audio_from(call.mapped);
  ASSERT_EQ(call.new_count("p2p 4"), 1u);

  TurnSelectData given_up;
  given_up.value = TurnSelectData::kDirectPathGivenUp;
  call.relay.send(call.to, Command::kTurnSelectReq, given_up, kPeerId, kChannelId);
  ASSERT_TRUE(call.relay.await(Command::kTurnSelectRes));
  call.new_events();
  EXPECT_EQ(call.media_destination(), call.relay.address());
  call.audio_from(call.mapped);
  EXPECT_EQ(call.new_count("audio from 8"), 0u);
}

// Anyone behind the peer's NAT or on its host sends from its public host at another port. The
// peer's announced addresses go first: such a port is taken only once they have had their turn and
// none has punched, and a punch from one of them takes its place at once, also while direct.
TEST(PeerPathTest, AnAnnouncedAddressOutranksThePublicHostAtAnotherPort) {
  {
    SCOPED_TRACE("a stranger at the peer's host, punching from the first");
    SessionTiming timing = brisk_timing();
    timing.punch_ms = 1000;  // The announced addresses' turn outlasts the test's own delays.
    Call call(timing);
    DatagramPort& host_stranger = call.mapped;
    call.start();
    call.punch(host_stranger);
    call.punch(call.local);
    EXPECT_EQ(call.new_count("p2p 4"), 1u);
    call.punch(host_stranger);
    call.new_events();
    EXPECT_EQ(host_stranger.count(), 0u);
    EXPECT_EQ(call.media_destination(), call.local.address());
  }

  // A peer that nothing announced has reached is taken at such a port; then its announced address
  // punches, with a request or an answer, before or after our media has gone direct to the port.
  for (const bool direct : {false, true}) {
    for (const Command outranking : {Command::kPunchReq, Command::kPunchRes}) {
      SCOPED_TRACE(std::string(direct ? "direct, " : "not yet direct, ") +
                   (outranking == Command::kPunchReq ? "request" : "answer"));
      Call call;
      call.start();
      ASSERT_TRUE(call.punch_until_answered(call.mapped));
      call.send_as_peer(call.mapped, Command::kPunchRes, UDPHoleRes());
      if (direct) call.audio_from(call.mapped);
      ASSERT_EQ(call.new_count("p2p 4"), direct ? 1u : 0u);

      if (outranking == Command::kPunchReq) {
        call.send_as_peer(call.local, outranking, UDPHoleReq());
        if (!direct) {
          // Its answer is now the one that counts.
          call.new_events();
          EXPECT_EQ(call.media_destination(), call.relay.address());
          call.send_as_peer(call.mapped, Command::kPunchRes, UDPHoleRes());
          call.audio_from(call.mapped);
          EXPECT_EQ(call.new_count("p2p 4"), 0u);
          call.send_as_peer(call.local, Command::kPunchRes, UDPHoleRes());
        }
      } else {
        call.send_as_peer(call.local, outranking, UDPHoleRes());
      }
      EXPECT_EQ(call.new_count("p2p 4"), direct ? 0u : 1u);
      EXPECT_EQ(call.media_destination(), call.local.address());

      // From then on the other ports of its host are not answered, and the one that was our path
      // speaks for the peer no more.
      const size_t answers = call.mapped.count(Command::kPunchRes);
      call.punch(call.mapped);
      call.audio_from(call.mapped);
      EXPECT_EQ(call.new_count("audio from 8"), 0u);
      EXPECT_EQ(call.mapped.count(Command::kPunchRes), answers);
    }
  }
}

// However many ports of the peer's host punch, where the peer punched from still speaks for it.
TEST(PeerPathTest, AStrangerAtThePeersHostCannotPushOutWhereThePeerPunchedFrom) {
  Call call;
  call.start();
  call.punch(call.local);
  ASSERT_EQ(call.new_count("p2p 4"), 1u);
  std::vector<std::unique_ptr<DatagramPort>> host_ports;
  for (size_t i = 0; i <= PeerAddresses::kMaxPunchedFrom; ++i) {
    host_ports.push_back(std::make_unique<DatagramPort>(call.public_host.address().get_ip()));
    call.punch(*host_ports.back());
  }
  // An echo that no longer lists the local address voids our path.
  SuperCallEcho changed;
  changed.local_addr_keys = {Net::InetAddress("127.0.0.3", 9).to_key()};
  changed.public_addr_key = call.public_host.address().to_key();
  call.relay.send(call.to, Command::kEcho, changed, kPeerId, kChannelId);
  call.new_events();
  ASSERT_EQ(call.media_destination(), call.relay.address());
  call.audio_from(call.local);
  EXPECT_EQ(call.new_count("audio from 8"), 1u);
  for (const auto& port : host_ports) EXPECT_EQ(port->count(), 0u);
}

// Whoever is at the peer's host sends from its other ports, and can answer whatever we send there.
// While direct, however long our path has been quiet, nothing from such a port is asked or taken:
// a NAT of the peer's that has lost its state is learnt from the peer's next echo, which its side
// sends once its own path has gone quiet and its login has found where it is now.
TEST(PeerPathTest, WhileDirectAnotherPortOfThePeersHostIsNeitherAskedNorTaken) {
  Call call;
  call.start();
  call.punch(call.public_host);
  ASSERT_EQ(call.new_count("p2p 4"), 1u);

  // Well past the quiet that has the relay asked where it sees us, and many punch intervals.
  const auto quiet_for = std::chrono::milliseconds(2 * call.timing.quiet_path_ms);
  for (const auto end = std::chrono::steady_clock::now() + quiet_for;
       std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(call.timing.punch_ms))) {
    call.audio_from(call.mapped);
    call.send_as_peer(call.mapped, Command::kPunchRes, UDPHoleRes());
  }
  EXPECT_EQ(call.new_count("audio from 8"), 0u);
  EXPECT_EQ(call.mapped.count(), 0u);
  EXPECT_EQ(call.media_destination(), call.public_host.address());
  call.audio_from(call.public_host);
  EXPECT_EQ(call.new_count("audio from 8"), 1u);

  // The peer's echo says where it is now: that is punched, and its answer from there is the path.
  SuperCallEcho moved;
  moved.local_addr_keys = {call.local.address().to_key()};
  moved.public_addr_key = call.mapped.address().to_key();
  call.relay.send(call.to, Command::kEcho, moved, kPeerId, kChannelId);
  EXPECT_TRUE(call.mapped.await(Command::kPunchReq));
  call.punch(call.mapped);
  EXPECT_EQ(call.new_count("p2p 4"), 1u);
  EXPECT_EQ(call.media_destination(), call.mapped.address());
  call.audio_from(call.mapped);
  EXPECT_EQ(call.new_count("audio from 8"), 1u);
}

// What the peer announced and punched from is its own, not our login's. A relogin that finds us at
// the address that we had keeps the path; one that finds us elsewhere has both sides punch again.
TEST(PeerPathTest, ThePeersAddressesOutliveOurRelogin) {
  for (const bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "found at a new address" : "found at the same address");
    Call call;
    call.start();
    call.punch(call.local);
    ASSERT_EQ(call.new_count("p2p 4"), 1u);
    const size_t local_punches = call.local.count(Command::kPunchReq);
    const size_t public_punches = call.public_host.count(Command::kPunchReq);

    call.client->session().relogin();
    ASSERT_TRUE(
        call.answer_login(moved ? Net::InetAddress("192.0.2.9", 4000) : Net::InetAddress()));
    ASSERT_TRUE(call.client->await("login 200", 2));
    // The peer echoed at its own login only; its heartbeat shows it again.
    call.relay.send(call.to, Command::kEchoHeart, SuperCallEchoHeart(), kPeerId, kChannelId);
    ASSERT_TRUE(call.client->await("connected by heartbeat"));
    call.audio_from(call.local);
    const auto events = call.new_events();
    EXPECT_EQ(std::ranges::count(events, "audio from 8"), 1);
    EXPECT_EQ(std::ranges::count(events, "p2p 5"), 0);
    if (!moved) {
      EXPECT_EQ(call.media_destination(), call.local.address());
      EXPECT_EQ(call.local.count(Command::kPunchReq), local_punches);
      continue;
    }
    // What it punched towards our old address is void: its addresses are punched again at once,
    // and its answer makes the path direct again.
    EXPECT_EQ(call.media_destination(), call.relay.address());
    EXPECT_TRUE(call.local.await(Command::kPunchReq, local_punches + 1));
    EXPECT_TRUE(call.public_host.await(Command::kPunchReq, public_punches + 1));
    call.punch(call.local);
    EXPECT_EQ(call.new_count("p2p 4"), 1u);
    EXPECT_EQ(call.media_destination(), call.local.address());
  }
}

// From inside, a NAT of ours that has moved to a new public address looks like a direct path that
// has gone quiet: the peer still sends to where we were. The relay's answer to a refresh says where
// it sees us, so it is asked at once, not at the next refresh; and its answer is passed on.
TEST(PeerPathTest, AQuietDirectPathAsksTheRelayAtOnceWhereItSeesUs) {
  SessionTiming timing = brisk_timing();
  timing.refresh_ms = 60'000;  // Longer than the test: every refresh that comes is asked.
  timing.quiet_path_ms = 100;
  Call call(timing);
  call.start();
  call.punch(call.local);
  ASSERT_EQ(call.new_count("p2p 4"), 1u);
  const auto send_for = [&](std::chrono::milliseconds stretch, std::chrono::milliseconds gap) {
    for (const auto end = std::chrono::steady_clock::now() + stretch;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(gap)) {
      call.audio_from(call.local);
    }
  };

  // While the peer's media comes, nothing is asked.
  send_for(std::chrono::milliseconds(500), std::chrono::milliseconds(20));
  EXPECT_EQ(call.relay.count(Command::kTurnRefresh), 0u);
  ASSERT_TRUE(call.relay.await(Command::kTurnRefresh, 1, std::chrono::seconds(2)));
  TurnRefresh answer;
  const Net::InetAddress moved("192.0.2.9", 4000);
  answer.props.set("newpubip", std::to_string(moved.to_key()));
  call.relay.send(call.to, Command::kTurnRefresh, answer, kChannelId, kUid);
  EXPECT_TRUE(call.client->await("address " + moved.to_string()));

  // A peer that sends only now and then, and then nothing: a quiet is told once a refresh period.
  send_for(std::chrono::milliseconds(1500), std::chrono::milliseconds(250));
  EXPECT_FALSE(call.relay.await(Command::kTurnRefresh, 2, std::chrono::milliseconds(500)));
  EXPECT_EQ(call.client->count("address " + moved.to_string()), 1u);
}

// A quiet that is told takes the place of the relay's next refresh, and one that comes after a
// refresh since the path fell quiet asks nothing: a peer that sends only now and then has us
// refresh no more often than the period does.
TEST(PeerPathTest, AnHonestQuietAddsNoRefreshes) {
  SessionTiming timing = brisk_timing();
  timing.refresh_ms = 400;
  timing.quiet_path_ms = 100;
  Call call(timing);
  call.start();
  call.punch(call.local);
  ASSERT_EQ(call.new_count("p2p 4"), 1u);
  const size_t before = call.relay.count(Command::kTurnRefresh);
  const auto start = std::chrono::steady_clock::now();
  for (const auto end = start + std::chrono::seconds(4); std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(250))) {
    call.audio_from(call.local);
  }
  const auto periods = (std::chrono::steady_clock::now() - start) / std::chrono::milliseconds(400);
  EXPECT_LE(call.relay.count(Command::kTurnRefresh) - before, size_t(periods) + 2);
}

// A quiet is told once a refresh period while the path stays the same. A path of its own, as when
// the peer's addresses have changed or a new session of the peer has come, is watched from its own
// first datagram: a NAT of ours that moves soon after the quiet of the path before is known within
// a quiet, not only at the next refresh.
TEST(PeerPathTest, ANewPathIsWatchedForAQuietOfItsOwn) {
  for (const bool new_session : {false, true}) {
    SCOPED_TRACE(new_session ? "a new session of the peer" : "the peer's addresses changed");
    SessionTiming timing = brisk_timing();
    timing.refresh_ms = 60'000;  // Longer than the test: every refresh that comes is asked.
    timing.quiet_path_ms = 100;
    Call call(timing);
    call.start();
    call.punch(call.local);
    ASSERT_EQ(call.new_count("p2p 4"), 1u);
    ASSERT_TRUE(call.relay.await(Command::kTurnRefresh, 1, std::chrono::seconds(2)));

    DatagramPort& now_at = new_session ? call.local : call.beside_local;
    SuperCallEcho echo;
    echo.local_addr_keys = {now_at.address().to_key()};
    echo.public_addr_key = call.public_host.address().to_key();
    if (new_session) echo.props.set("i", "2");
    call.relay.send(call.to, Command::kEcho, echo, kPeerId, kChannelId);
    ASSERT_TRUE(now_at.await(Command::kPunchReq, now_at.count(Command::kPunchReq) + 1));
    call.punch(now_at);
    ASSERT_EQ(call.new_count("p2p 4"), 1u);
    ASSERT_EQ(call.media_destination(), now_at.address());
    EXPECT_TRUE(call.relay.await(Command::kTurnRefresh, 2, std::chrono::seconds(2)));
  }
}

}  // namespace
}  // namespace plax::test
