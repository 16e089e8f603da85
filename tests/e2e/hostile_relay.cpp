// A relay that misbehaves, for the tests of what a relay's control answers may make a member do. It
// runs a plax-service of its own and stands between one member, the victim, and that service's
// relay: it forwards every datagram both ways, and adds control datagrams of one pattern from the
// relay's own address. Every other member talks to the relay directly.
//
//   hostile-relay --settings-out FILE --channel NAME --victim UID --pattern NAME [--p2p]
//
// Patterns: none, members (keep-alive answers that list new members), login (repeated login
// answers with another server id), relogin (relogin notices), echo (the peer's echo, listing
// thousands of addresses), address and address_meeting (refresh answers that each name a new
// public address, in a two-party call and in a meeting), stranger (one echo as the peer's, from
// an id in no call), repeat (the peer's own echo, as the relay passed it on, 200 times a second).
// Ten times a second it prints on standard output the line
// "stats MS TO_RELAY LOGINS SINKS INJECTED BYTES HEARTS": the milliseconds since the injection
// began (negative before), the datagrams that the victim sent the relay, its login requests among
// them, the datagrams that reached the addresses that the echoes list, those injected, the bytes
// of the victim's datagrams to the relay and its heartbeats among them. Loopback only.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/protocol/peer_messages.h"
#include "engine/protocol/relay_messages.h"
#include "service/relay_channel.h"
#include "service/service.h"

namespace plax::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The echo pattern lists one of two sets of this many addresses, in turns, so that each echo
// changes the list; each address is a socket here, so that what reaches them can be counted. Far
// more than a machine has, and few enough that these sockets take few of the ports that tests
// running beside this one are handed.
constexpr size_t kEchoAddresses = 64;
constexpr auto kInjectionStart = 3s;  // After the victim's first datagram: time to meet the peer.
constexpr uint64_t kStranger = 4242;

struct Arguments {
  std::string settings_out;
  std::string channel;
  uint64_t victim = 0;
  std::string pattern = "none";
  bool p2p = false;
};

Arguments parse(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--p2p") {
      arguments.p2p = true;
      continue;
    }
    if (i + 1 == argc) throw std::invalid_argument("missing value for " + flag);
    const std::string value = argv[++i];
    if (flag == "--settings-out") {
      arguments.settings_out = value;
    } else if (flag == "--channel") {
      arguments.channel = value;
    } else if (flag == "--victim") {
      arguments.victim = std::stoull(value);
    } else if (flag == "--pattern") {
      arguments.pattern = value;
    } else {
      throw std::invalid_argument("unknown flag " + flag);
    }
  }
  return arguments;
}

// A UDP socket on loopback, on a port of the kernel's choice.
class Socket {
 public:
  Socket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0)) {
    sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot bind a UDP socket");
    }
  }
  ~Socket() { close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }
  Net::InetAddress address() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return {"127.0.0.1", ntohs(address.sin_port)};
  }
  void send_to(const Net::InetAddress& to, ByteView datagram) const {
    sockaddr_in address{
        .sin_family = AF_INET, .sin_port = to.network_port(), .sin_addr = {to.network_ip()}};
    sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&address),
           sizeof address);
  }
  // One datagram, or nothing when none waits.
  std::optional<std::pair<Net::InetAddress, Bytes>> receive() const {
    std::array<uint8_t, 65536> buffer;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t size =
        recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (size < 0) return std::nullopt;
    return std::pair{Net::InetAddress::from_network_order(from.sin_addr.s_addr, from.sin_port),
                     Bytes(buffer.begin(), buffer.begin() + size)};
  }

 private:
  int fd_;
};

class HostileRelay {
 public:
  explicit HostileRelay(const Arguments& arguments)
      : arguments_(arguments), service_({.p2p = arguments.p2p}) {
    relay_ = service_.relay().addresses().at(0);
    channel_id_ = service_.channels().channel_id(arguments.channel);
    const std::string victim = std::to_string(arguments.victim);
    const std::string stand_in = victim_side_.address().to_string();
    service_.channels().edit_answers([victim, stand_in](const auto& request, Json::Value& answer) {
      if (request.param("uid") != victim) return;
      answer["ips"]["turnaddrs"] = Json::arrayValue;
      answer["ips"]["turnaddrs"].append(Json::arrayValue).append(stand_in);
    });
    if (arguments.pattern == "echo") {
      for (size_t i = 0; i < 2 * kEchoAddresses; ++i) sinks_.emplace_back();
    }
    service_.write_settings(arguments.settings_out);
  }

  void run() {
    std::thread forwarding([this] { forward(); });
    const auto started = Clock::now();
    for (uint64_t round = 0;; ++round) {
      std::this_thread::sleep_for(10ms);
      const auto now = Clock::now();
      const auto first = first_heard();
      injecting_ = first && now >= *first + kInjectionStart;
      if (injecting_) inject(round);
      if (round % 10 == 0) {
        const auto zero = first ? *first + kInjectionStart : started + 1h;
        std::printf("stats %" PRId64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64
                    " %" PRIu64 "\n",
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - zero).count(),
                    to_relay_.load(), logins_.load(), sinks_heard_.load(), injected_.load(),
                    bytes_to_relay_.load(), hearts_.load());
        std::fflush(stdout);
      }
    }
    forwarding.join();
  }

 private:
  std::optional<Clock::time_point> first_heard() {
    const std::lock_guard lock(mutex_);
    return first_heard_;
  }

  void forward() {
    std::vector<pollfd> polled = {{victim_side_.fd(), POLLIN, 0}, {relay_side_.fd(), POLLIN, 0}};
    for (const Socket& sink : sinks_) polled.push_back({sink.fd(), POLLIN, 0});
    for (;;) {
      if (poll(polled.data(), polled.size(), 100) <= 0) continue;
      if (polled[0].revents) from_victim();
      if (polled[1].revents) from_relay();
      for (size_t i = 2; i < polled.size(); ++i) {
        if (!polled[i].revents) continue;
        while (const auto datagram = sinks_[i - 2].receive()) {
          if (from_the_victim(datagram->first)) ++sinks_heard_;
        }
      }
    }
  }

  // What reaches a sink from elsewhere is not the victim's doing: with thousands of sinks on
  // loopback, one may hold a port that a test running beside this one was handed and sends to.
  bool from_the_victim(const Net::InetAddress& from) {
    const std::lock_guard lock(mutex_);
    return victim_ && from == *victim_;
  }

  void from_victim() {
    while (auto datagram = victim_side_.receive()) {
      {
        const std::lock_guard lock(mutex_);
        victim_ = datagram->first;
        if (!first_heard_) first_heard_ = Clock::now();
      }
      ++to_relay_;
      bytes_to_relay_ += datagram->second.size();
      const auto incoming = service::Incoming::parse(0, datagram->first, datagram->second, 0);
      if (incoming && incoming->header.command == Command::kTurnReq) ++logins_;
      if (incoming && incoming->header.command == Command::kEchoHeart) ++hearts_;
      relay_side_.send_to(relay_, datagram->second);
      if (incoming && incoming->header.command == Command::kRefreshMultiReq && injecting_ &&
          arguments_.pattern == "members") {
        try {
          answer_first(incoming->read<TurnRefreshMultiReq>());
        } catch (const PPN::UnpackError&) {
        }
      }
    }
  }

  void from_relay() {
    while (auto datagram = relay_side_.receive()) {
      if (datagram->first != relay_) continue;
      const auto incoming = service::Incoming::parse(0, datagram->first, datagram->second, 0);
      const std::lock_guard lock(mutex_);
      if (incoming && incoming->header.command == Command::kEcho && !peer_echo_) {
        try {
          peer_echo_ = incoming->read<SuperCallEcho>();
          peer_ = incoming->header.src_id;
          peer_echo_datagram_ = datagram->second;
        } catch (const PPN::UnpackError&) {
        }
      }
      if (victim_) victim_side_.send_to(*victim_, datagram->second);
    }
  }

  // Ahead of the relay, an answer to the victim's own keep-alive, with thousands of new members:
  // a thousand a second at one keep-alive every two seconds.
  void answer_first(const TurnRefreshMultiReq& keep_alive) {
    TurnRefreshMultiRes answer = new_members(2000);
    answer.send_time_ms = keep_alive.send_time_ms;
    send_as_relay(Command::kRefreshMultiRes, answer);
  }

  TurnRefreshMultiRes new_members(int count) {
    TurnRefreshMultiRes answer;
    for (int i = 0; i < count; ++i) {
      TurnNodeInfo& member = answer.members.emplace_back();
      member.client_id = 1'000'000 + next_id_++;
      member.identity = 1;
    }
    return answer;
  }

  // Every 10 ms.
  void inject(uint64_t round) {
    const std::string& pattern = arguments_.pattern;
    if (pattern == "members") {
      // And answers to no keep-alive at all.
      send_as_relay(Command::kRefreshMultiRes, new_members(10));
    } else if (pattern == "login" && round % 20 == 0) {
      TurnRes answer;
      answer.code = LoginResInfo::kOk;
      answer.props.set("svr_uid", std::to_string(4242 + round));
      send_as_relay(Command::kTurnRes, answer);
    } else if (pattern == "relogin" && round % 20 == 0) {
      TurnRefresh notice;
      notice.props.set("relogin_notify", "1");
      send_as_relay(Command::kTurnRefresh, notice);
    } else if (pattern == "echo" && round % 20 == 0) {
      inject_echo(round / 20);
    } else if ((pattern == "address" || pattern == "address_meeting") && round % 10 == 0) {
      // Refresh answers that name a new public address each, ten a second, in either kind of call.
      TurnRefresh moved;
      const Net::InetAddress address("192.0.2.1", static_cast<uint16_t>(1 + round / 10 % 60000));
      moved.props.set("newpubip", std::to_string(address.to_key()));
      send_as_relay(Command::kTurnRefresh, moved);
    } else if (pattern == "stranger" && injected_ == 0) {
      inject_stranger_echo();
    } else if (pattern == "repeat") {
      for (int i = 0; i < 2; ++i) repeat_echo();
    }
  }

  // The peer's first echo, byte for byte as the relay passed it on.
  void repeat_echo() {
    const std::lock_guard lock(mutex_);
    if (!peer_echo_datagram_ || !victim_) return;
    victim_side_.send_to(*victim_, *peer_echo_datagram_);
    ++injected_;
  }

  void inject_echo(uint64_t count) {
    const std::lock_guard lock(mutex_);
    if (!peer_echo_ || !victim_) return;
    SuperCallEcho echo = *peer_echo_;
    echo.local_addr_keys.clear();
    const size_t first = count % 2 * kEchoAddresses;
    for (size_t i = first; i < first + kEchoAddresses; ++i) {
      echo.local_addr_keys.push_back(sinks_[i].address().to_key());
    }
    // As the relay forwards it: the peer's ids, and the relay's address as the victim knows it.
    victim_side_.send_to(*victim_, service::make_relay_datagram(Command::kEcho, peer_,
                                                                victim_side_.address().to_key(),
                                                                channel_id_, PPN::serialize(echo)));
    ++injected_;
  }

  void inject_stranger_echo() {
    const std::lock_guard lock(mutex_);
    if (!peer_echo_ || !victim_) return;
    victim_side_.send_to(*victim_, service::make_relay_datagram(
                                       Command::kEcho, kStranger, victim_side_.address().to_key(),
                                       channel_id_, PPN::serialize(*peer_echo_)));
    ++injected_;
  }

  void send_as_relay(Command command, const auto& body) {
    const std::lock_guard lock(mutex_);
    if (!victim_) return;
    victim_side_.send_to(*victim_, service::make_relay_datagram(
                                       command, channel_id_, victim_side_.address().to_key(),
                                       arguments_.victim, PPN::serialize(body)));
    ++injected_;
  }

  const Arguments arguments_;
  service::Service service_;
  Net::InetAddress relay_;
  uint64_t channel_id_ = 0;
  Socket victim_side_;
  Socket relay_side_;
  std::deque<Socket> sinks_;
  std::atomic<uint64_t> next_id_ = 0;
  std::atomic<bool> injecting_ = false;

  std::mutex mutex_;  // Guards what follows, which both threads use.
  std::optional<Net::InetAddress> victim_;
  std::optional<Clock::time_point> first_heard_;
  std::optional<SuperCallEcho> peer_echo_;
  std::optional<Bytes> peer_echo_datagram_;
  uint64_t peer_ = 0;

  std::atomic<uint64_t> to_relay_ = 0;
  std::atomic<uint64_t> logins_ = 0;
  std::atomic<uint64_t> sinks_heard_ = 0;
  std::atomic<uint64_t> injected_ = 0;
  std::atomic<uint64_t> bytes_to_relay_ = 0;
  std::atomic<uint64_t> hearts_ = 0;
};

}  // namespace
}  // namespace plax::test

int main(int argc, char** argv) {
  try {
    plax::test::HostileRelay(plax::test::parse(argc, argv)).run();
  } catch (const std::exception& error) {
    std::cerr << "hostile-relay: " << error.what() << '\n';
    return 1;
  }
}
