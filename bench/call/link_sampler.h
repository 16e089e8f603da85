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

#include "link_figures.h"
#include "service/relay.h"

namespace plax_bench {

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

}  // namespace plax_bench
