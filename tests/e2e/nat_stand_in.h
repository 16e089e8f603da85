// The moving-nat program in front of one call member, as the whole-call tests drive it: where the
// member finds it, when it mapped, moved and paused, and what passed it each second.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net/inet_address.h"
#include "support/child_process.h"

namespace plax {

// The times that a program said, each at the end of a line that begins with `mark` as
// "... at <ms>", in the steady clock's milliseconds.
std::vector<int64_t> said_times(const std::string& output, const std::string& mark);

// The time of the `index`th such line, once it has come.
std::optional<int64_t> said_time(const test::ChildProcess& process, const std::string& mark,
                                 size_t index = 0);

// What passed a NAT's outside sockets in one second.
struct Passed {
  uint64_t out_to_relay = 0;
  uint64_t out_to_others = 0;
  uint64_t in_from_relay = 0;
  uint64_t in_from_others = 0;

  // The media went direct both ways: more to and from the peer than to and from the relay, which
  // carries only keep-alives then.
  bool direct() const { return out_to_others > out_to_relay && in_from_others > in_from_relay; }
};

class NatStandIn {
 public:
  // `flags`: more of the program's own, as --each-destination.
  NatStandIn(const std::string& outside, const Net::InetAddress& relay,
             const std::vector<std::string>& flags = {});

  // Where the member finds it as its SOCKS5 proxy; empty if it never said.
  std::string proxy();

  // When the `index`th association was mapped, on the steady clock, and where.
  std::optional<int64_t> mapped_ms(size_t index) const;
  std::optional<Net::InetAddress> mapped_address(size_t index) const;

  // Moves the mapping to a new port of `ip`; when it moved.
  std::optional<int64_t> move(const std::string& ip);

  // Drops what the member sends for `how_long`; when the `index`th pause began.
  std::optional<int64_t> pause(std::chrono::milliseconds how_long, size_t index);

  // What passed, by second of the steady clock, up to the last whole one.
  std::map<int64_t, Passed> passed() const;

  void stop();

 private:
  test::ChildProcess process_;
};

}  // namespace plax
