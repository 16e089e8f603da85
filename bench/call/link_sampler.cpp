/*
 * A background thread reads the relay's counters for each member and appends them to samples_,
 * which samples copies out under the lock.
 */
#include "link_sampler.h"

#include "member_log.h"

namespace plax_bench {
namespace {

constexpr auto kInterval = std::chrono::microseconds(kSampleIntervalUs);

}  // namespace

LinkSampler::LinkSampler(plax::service::Relay& relay, std::vector<uint64_t> uids)
    : relay_(relay), uids_(std::move(uids)) {
  thread_ = std::thread([this] {
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      for (const uint64_t uid : uids_) {
        LinkSample sample{now_us(), relay_.traffic(uid)};
        const std::lock_guard lock(mutex_);
        samples_[uid].push_back(sample);
      }
      // Advancing a fixed schedule keeps the time spent sampling from adding up as drift.
      next += kInterval;
      std::this_thread::sleep_until(next);
    }
  });
}

LinkSampler::~LinkSampler() {
  // The thread sees the flag only after its current sleep, so joining can take about one interval.
  stop_ = true;
  thread_.join();
}

std::map<uint64_t, std::vector<LinkSample>> LinkSampler::samples() const {
  const std::lock_guard lock(mutex_);
  return samples_;
}

}  // namespace plax_bench
