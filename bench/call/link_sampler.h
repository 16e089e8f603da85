// Samples what each member offers to its links at the relay, four times a second, on a thread of
// its own from construction to destruction. It is what the members put on the wire, FEC and
// retransmissions included, before the links drop anything.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "service/relay.h"

namespace plax_bench {

struct LinkSample {
  int64_t time_us = 0;
  plax::service::MemberTraffic traffic;
};

class LinkSampler {
 public:
  LinkSampler(plax::service::Relay& relay, std::vector<uint64_t> uids);
  ~LinkSampler();

  std::map<uint64_t, std::vector<LinkSample>> samples() const;

 private:
  plax::service::Relay& relay_;
  const std::vector<uint64_t> uids_;
  mutable std::mutex mutex_;  // Guards samples_.
  std::map<uint64_t, std::vector<LinkSample>> samples_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// Bits a second over [from, to] of what the member offered upwards, with 28 bytes of IPv4 and UDP
// head on each datagram when `with_heads` is set.
double offered_kbps(const std::vector<LinkSample>& samples, int64_t from_us, int64_t to_us,
                    bool with_heads);
// The share in percent of the member's datagrams that its two links dropped over [from, to].
double dropped_percent(const std::vector<LinkSample>& samples, int64_t from_us, int64_t to_us);

}  // namespace plax_bench
