#include "link_sampler.h"

#include "member_log.h"

namespace plax_bench {
namespace {

constexpr auto kInterval = std::chrono::milliseconds(250);
constexpr int kHeadBytes = 28;

// The last sample at or before `time_us`, else the first.
const LinkSample* at(const std::vector<LinkSample>& samples, int64_t time_us) {
  const LinkSample* found = samples.empty() ? nullptr : &samples.front();
  for (const LinkSample& sample : samples) {
    if (sample.time_us > time_us) break;
    found = &sample;
  }
  return found;
}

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
      next += kInterval;
      std::this_thread::sleep_until(next);
    }
  });
}

LinkSampler::~LinkSampler() {
  stop_ = true;
  thread_.join();
}

std::map<uint64_t, std::vector<LinkSample>> LinkSampler::samples() const {
  const std::lock_guard lock(mutex_);
  return samples_;
}

double offered_kbps(const std::vector<LinkSample>& samples, int64_t from_us, int64_t to_us,
                    bool with_heads) {
  const LinkSample* first = at(samples, from_us);
  const LinkSample* last = at(samples, to_us);
  if (!first || !last || last->time_us <= first->time_us) return 0;
  const auto bits = [&](const LinkSample& sample) {
    const auto& up = sample.traffic.up;
    return 8.0 * double(up.bytes + (with_heads ? kHeadBytes * up.datagrams : 0));
  };
  return (bits(*last) - bits(*first)) / double(last->time_us - first->time_us) * 1000;
}

double dropped_percent(const std::vector<LinkSample>& samples, int64_t from_us, int64_t to_us) {
  const LinkSample* first = at(samples, from_us);
  const LinkSample* last = at(samples, to_us);
  if (!first || !last) return 0;
  const auto& a = first->traffic;
  const auto& b = last->traffic;
  const double offered =
      double(b.up.datagrams - a.up.datagrams + b.down.datagrams - a.down.datagrams);
  const double dropped = double(b.up.dropped - a.up.dropped + b.down.dropped - a.down.dropped);
  return offered <= 0 ? 0 : 100 * dropped / offered;
}

}  // namespace plax_bench
