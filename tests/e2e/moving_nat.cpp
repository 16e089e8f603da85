// moving-nat: a NAT stand-in in front of one call member on loopback. The member reaches it as a
// SOCKS5 proxy (a UDP association, without a password), so that everything that it sends leaves
// from the NAT's outside socket, and whatever comes to that socket, from anyone, is passed back to
// it, as a full-cone NAT does. A new association, as of a member that has started again, is a new
// mapping with an outside socket of its own. What comes to the member's own socket directly, as
// the punches to the addresses of its interfaces that its echo announces, passes the NAT by; the
// member still answers it through the NAT, so that the peer sees it at the outside address only.
//
//   moving-nat --outside 127.0.0.21 --relay 127.0.0.1:5000
//
// With --each-destination it maps each destination of the member apart, to an outside socket of its
// own, and passes back only what comes from that destination, as most NATs of firms and carriers
// do. With --private-interfaces it drops what the member sends to an address off loopback: the
// addresses of the host's interfaces, which the echoes announce, stand for networks that are
// private to each member, so that the members reach each other only through their NATs. With
// --relay-only it drops what the member sends to anyone but the relay, as a network that lets only
// the service through: the call never goes direct.
//
// It says "proxy at <address>" once it listens, and "mapped at <address> at <ms>" with the steady
// clock's milliseconds for each association. A line "move IP" on its input moves the outside
// sockets to new ports of IP, as a NAT does that has lost its state or its address, and it says
// "moved to <address> at <ms>"; the old ports are closed. A line "pause MS" drops what the member
// sends for that many milliseconds, as a network that stalls, and it says "paused at <ms>". Each
// second of the steady clock that has passed it says "second <s> <out to relay> <out to others>
// <in from relay> <in from others>": the datagrams that passed the outside sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "net/inet_address.h"
#include "net/socket_address.h"
#include "net/socks5.h"
#include "send_pace.h"

namespace plax::nat {
namespace {

using hostile::steady_ms;

constexpr char kUsage[] =
    R"(moving-nat: a NAT stand-in for one call member, reached as a SOCKS5 proxy.

  --outside IP     the address of the outside sockets (127.0.0.21)
  --relay ADDRESS  the call's relay, whose datagrams the counts of each second keep apart
  --inside IP      where the proxy and its UDP ends listen (127.0.0.1)
  --each-destination
                   an outside socket for each destination, which takes only what comes from it
  --private-interfaces
                   drop what the member sends to addresses off loopback
  --relay-only     drop what the member sends to anyone but the relay

A line "move IP" on its input moves the outside sockets to new ports of IP; "pause MS" drops what
the member sends for MS milliseconds.
)";

constexpr size_t kMaxDatagramBytes = 65536;
constexpr int kSocketBufferBytes = 4 << 20;
constexpr int kPollMs = 20;
// A request for a UDP association: version, command, reserved, address type, IPv4 address, port.
constexpr size_t kRequestBytes = 10;
constexpr uint8_t kSocksVersion = 5;
constexpr uint8_t kUdpAssociate = 3;
constexpr uint8_t kIpv4Address = 1;

std::atomic<bool> interrupted = false;

struct Options {
  std::string outside_ip = "127.0.0.21";
  std::string inside_ip = "127.0.0.1";
  Net::InetAddress relay;
  bool each_destination = false;
  bool private_interfaces = false;
  bool relay_only = false;
};

bool on_loopback(const Net::InetAddress& address) {
  return (address.get_ip().rfind("127.", 0)) == 0;
}

// A file descriptor that closes with its owner.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

Net::SocketAddress ipv4(const Net::InetAddress& address) {
  return Net::SocketAddress(address, Net::AddressFamily::kIpv4);
}

Net::InetAddress bound_address(int fd) {
  Net::SocketAddress local;
  ::getsockname(fd, local.get(), &local.size());
  return local.to_inet();
}

Descriptor bound_socket(int type, const std::string& ip) {
  Descriptor fd(::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  Net::SocketAddress local = ipv4(Net::InetAddress(ip, 0));
  if (fd.get() < 0 || ::bind(fd.get(), local.get(), local.size()) != 0) {
    throw std::runtime_error("cannot bind a socket at " + ip);
  }
  if (type == SOCK_DGRAM) {
    for (const int option : {SO_SNDBUF, SO_RCVBUF}) {
      ::setsockopt(fd.get(), SOL_SOCKET, option, &kSocketBufferBytes, sizeof kSocketBufferBytes);
    }
  }
  return fd;
}

void send_to(int fd, const Net::InetAddress& to, ByteView datagram) {
  Net::SocketAddress address = ipv4(to);
  ::sendto(fd, datagram.data(), datagram.size(), 0, address.get(), address.size());
}

// Reads one datagram that is waiting; nothing when none is.
std::optional<std::pair<Net::InetAddress, ByteView>> receive(int fd, Bytes& buffer) {
  Net::SocketAddress from;
  const ssize_t read = ::recvfrom(fd, buffer.data(), buffer.size(), 0, from.get(), &from.size());
  if (read < 0) return std::nullopt;
  return std::pair{from.to_inet(), ByteView(buffer).first(size_t(read))};
}

// The datagrams that passed the outside sockets in each second of the steady clock, apart for
// the relay and for anyone else.
class Meter {
 public:
  enum Column { kOutToRelay, kOutToOthers, kInFromRelay, kInFromOthers };

  void count(Column column) { ++by_second_[steady_ms() / 1000][column]; }

  // Says each second that has passed.
  void say_past() {
    const int64_t now_s = steady_ms() / 1000;
    for (auto second = by_second_.begin(); second != by_second_.end() && second->first < now_s;) {
      const auto& counts = second->second;
      std::printf("second %lld %llu %llu %llu %llu\n", static_cast<long long>(second->first),
                  static_cast<unsigned long long>(counts[kOutToRelay]),
                  static_cast<unsigned long long>(counts[kOutToOthers]),
                  static_cast<unsigned long long>(counts[kInFromRelay]),
                  static_cast<unsigned long long>(counts[kInFromOthers]));
      second = by_second_.erase(second);
    }
    std::fflush(stdout);
  }

 private:
  std::map<int64_t, std::array<uint64_t, 4>> by_second_;
};

// One member's association: its control connection, the UDP end that it sends to, and the outside
// socket that stands for it.
class Association {
 public:
  Association(Descriptor control, const Options& options, Meter& meter)
      : control_(std::move(control)), options_(options), meter_(meter) {}

  // False once the member has closed the control connection or spoken out of turn.
  bool on_control() {
    uint8_t bytes[512];
    const ssize_t read = ::recv(control_.get(), bytes, sizeof bytes, 0);
    if (read == 0 || (read < 0 && errno != EAGAIN)) return false;
    if (read > 0) request_.insert(request_.end(), bytes, bytes + read);
    return answer();
  }

  void on_inside(Bytes& buffer) {
    while (const auto datagram = receive(inside_.get(), buffer)) {
      const auto& [from, bytes] = *datagram;
      // The member's UDP end is the one whose first datagram came from its host.
      if (from.network_ip() != control_peer_.network_ip()) continue;
      if (!member_) member_ = from;
      if (from != *member_) continue;
      const auto relayed = Net::unwrap_from_relay(bytes);
      if (!relayed || bytes[2] != 0) continue;  // Fragments are not taken.
      if (steady_ms() < paused_until_ms_) continue;
      if (options_.private_interfaces && !on_loopback(relayed->peer)) continue;
      if (options_.relay_only && relayed->peer != options_.relay) continue;
      send_to(outside_for(relayed->peer), relayed->peer, relayed->payload);
      meter_.count(relayed->peer == options_.relay ? Meter::kOutToRelay : Meter::kOutToOthers);
    }
  }

  void on_outside(int fd, Bytes& buffer) {
    const auto mapped = destinations_.find(fd);
    while (const auto datagram = receive(fd, buffer)) {
      const auto& [from, bytes] = *datagram;
      if (!member_) continue;
      if (mapped != destinations_.end() && from != mapped->second) continue;
      send_to(inside_.get(), *member_, Net::wrap_for_relay({from, bytes}));
      meter_.count(from == options_.relay ? Meter::kInFromRelay : Meter::kInFromOthers);
    }
  }

  // New mappings at `ip`; the old ones are gone at once, with whatever was on its way to them.
  // Mapped each destination apart, the new ones are made as the member sends; the address said is
  // then the new IP alone.
  Net::InetAddress move(const std::string& ip) {
    outsides_.clear();
    destinations_.clear();
    if (options_.each_destination) return Net::InetAddress(ip, 0);
    outsides_.emplace(Net::InetAddress(), bound_socket(SOCK_DGRAM, ip));
    return bound_address(outsides_.begin()->second.get());
  }

  void pause(int64_t ms) { paused_until_ms_ = steady_ms() + ms; }

  bool granted() const { return inside_.get() >= 0; }
  int control() const { return control_.get(); }
  int inside() const { return inside_.get(); }
  std::vector<int> outsides() const {
    std::vector<int> fds;
    for (const auto& [_, fd] : outsides_) fds.push_back(fd.get());
    return fds;
  }

 private:
  // The method choice, then the request; the rest of the connection carries nothing.
  bool answer() {
    if (!chose_method_) {
      if (request_.size() < 2 || request_.size() < size_t{2} + request_[1]) return true;
      if (request_[0] != kSocksVersion) return false;
      request_.erase(request_.begin(), request_.begin() + 2 + request_[1]);
      const uint8_t no_authentication[] = {kSocksVersion, 0};
      ::send(control_.get(), no_authentication, sizeof no_authentication, MSG_NOSIGNAL);
      chose_method_ = true;
    }
    if (granted() || request_.size() < kRequestBytes) return true;
    if (request_[0] != kSocksVersion || request_[1] != kUdpAssociate ||
        request_[3] != kIpv4Address) {
      return false;
    }
    request_.clear();
    Net::SocketAddress peer;
    ::getpeername(control_.get(), peer.get(), &peer.size());
    control_peer_ = peer.to_inet();
    inside_ = bound_socket(SOCK_DGRAM, options_.inside_ip);
    const Net::InetAddress outside = move(options_.outside_ip);
    const Net::InetAddress relay_end = bound_address(inside_.get());
    uint8_t granted[kRequestBytes] = {kSocksVersion, 0, 0, kIpv4Address};
    const uint32_t ip = relay_end.network_ip();
    const uint16_t port = relay_end.network_port();
    std::memcpy(granted + 4, &ip, sizeof ip);
    std::memcpy(granted + 8, &port, sizeof port);
    ::send(control_.get(), granted, sizeof granted, MSG_NOSIGNAL);
    std::printf("mapped at %s at %lld\n", outside.to_string().c_str(),
                static_cast<long long>(steady_ms()));
    std::fflush(stdout);
    return true;
  }

  // The outside socket that sends to `to`; mapped each destination apart, one of its own.
  int outside_for(const Net::InetAddress& to) {
    if (!options_.each_destination) return outsides_.begin()->second.get();
    auto found = outsides_.find(to);
    if (found == outsides_.end()) {
      found = outsides_.emplace(to, bound_socket(SOCK_DGRAM, options_.outside_ip)).first;
      destinations_[found->second.get()] = to;
    }
    return found->second.get();
  }

  Descriptor control_;
  const Options& options_;
  Meter& meter_;
  Bytes request_;
  bool chose_method_ = false;
  Net::InetAddress control_peer_;
  Descriptor inside_;
  // By destination, each apart; else one, under the empty address.
  std::map<Net::InetAddress, Descriptor> outsides_;
  std::map<int, Net::InetAddress> destinations_;  // Of the sockets mapped each destination apart.
  std::optional<Net::InetAddress> member_;
  int64_t paused_until_ms_ = 0;
};

// Takes a line of the input, if a whole one has come.
std::optional<std::string> take_line(std::string& input) {
  const size_t end = input.find('\n');
  if (end == std::string::npos) return std::nullopt;
  std::string line = input.substr(0, end);
  input.erase(0, end + 1);
  return line;
}

void run(Options& options) {
  Descriptor listener = bound_socket(SOCK_STREAM, options.inside_ip);
  if (::listen(listener.get(), 4) != 0) throw std::runtime_error("cannot listen");
  std::printf("proxy at %s\n", bound_address(listener.get()).to_string().c_str());
  std::fflush(stdout);
  ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);

  Meter meter;
  std::list<Association> associations;
  std::string input;
  bool input_open = true;
  Bytes buffer(kMaxDatagramBytes);
  while (!interrupted) {
    std::vector<pollfd> watched = {{listener.get(), POLLIN, 0},
                                   {input_open ? STDIN_FILENO : -1, POLLIN, 0}};
    for (const Association& association : associations) {
      std::vector<int> fds = association.outsides();
      fds.insert(fds.end(), {association.control(), association.inside()});
      for (const int fd : fds) {
        if (fd >= 0) watched.push_back({fd, POLLIN, 0});
      }
    }
    if (::poll(watched.data(), watched.size(), kPollMs) < 0 && errno != EINTR) break;
    meter.say_past();

    if (watched[0].revents & POLLIN) {
      Descriptor control(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (control.get() >= 0) associations.emplace_back(std::move(control), options, meter);
    }
    if (watched[1].revents & (POLLIN | POLLHUP)) {
      char bytes[256];
      const ssize_t read = ::read(STDIN_FILENO, bytes, sizeof bytes);
      if (read > 0) input.append(bytes, size_t(read));
      if (read == 0) input_open = false;
    }
    while (const auto line = take_line(input)) {
      if (line->starts_with("pause ")) {
        for (Association& association : associations)
          association.pause(std::stoll(line->substr(6)));
        std::printf("paused at %lld\n", static_cast<long long>(steady_ms()));
        std::fflush(stdout);
      }
      if (!line->starts_with("move ")) continue;
      options.outside_ip = line->substr(5);
      for (Association& association : associations) {
        if (!association.granted()) continue;
        const Net::InetAddress moved = association.move(options.outside_ip);
        std::printf("moved to %s at %lld\n", moved.to_string().c_str(),
                    static_cast<long long>(steady_ms()));
      }
      std::fflush(stdout);
    }
    for (auto association = associations.begin(); association != associations.end();) {
      if (!association->on_control()) {
        association = associations.erase(association);
        continue;
      }
      if (association->granted()) {
        association->on_inside(buffer);
        for (const int fd : association->outsides()) association->on_outside(fd, buffer);
      }
      ++association;
    }
  }
  meter.say_past();
}

Options parse(int argc, char** argv, bool& wants_help) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--help") {
      wants_help = true;
      return options;
    }
    if (flag == "--each-destination") {
      options.each_destination = true;
      continue;
    }
    if (flag == "--private-interfaces") {
      options.private_interfaces = true;
      continue;
    }
    if (flag == "--relay-only") {
      options.relay_only = true;
      continue;
    }
    if (i + 1 >= argc) throw std::invalid_argument(flag + " needs a value");
    const std::string value = argv[++i];
    if (flag == "--outside") {
      options.outside_ip = value;
    } else if (flag == "--inside") {
      options.inside_ip = value;
    } else if (flag == "--relay") {
      options.relay = Net::InetAddress(value);
    } else {
      throw std::invalid_argument("unknown flag " + flag);
    }
  }
  if (options.relay.port() == 0) throw std::invalid_argument("--relay is required");
  return options;
}

}  // namespace
}  // namespace plax::nat

int main(int argc, char** argv) {
  using namespace plax::nat;
  try {
    bool wants_help = false;
    Options options = parse(argc, argv, wants_help);
    if (wants_help) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    std::signal(SIGINT, [](int) { interrupted = true; });
    std::signal(SIGTERM, [](int) { interrupted = true; });
    std::signal(SIGPIPE, SIG_IGN);
    run(options);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "moving-nat: %s (try --help)\n", error.what());
    return 2;
  }
}
