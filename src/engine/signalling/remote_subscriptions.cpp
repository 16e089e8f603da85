#include "engine/signalling/remote_subscriptions.h"

#include <utility>
#include <vector>

#include "base/engine_log.h"

namespace plax {

void RemoteSubscriptions::apply(const SubscribeChanges& changes) {
  Limits limits;
  for (const PlaxSubStream& subscription : changes.added) add(subscription, limits);
  for (const PlaxSubStream& subscription : changes.removed) remove(subscription.ssrc);
  for (const PlaxSubStream& subscription : changes.changed) update(subscription, limits);

  if (!changes.added.empty() || !changes.removed.empty()) report_streams();
  if (!limits.empty()) {
    reports_.add(&SubscribeCallbacks::remote_bandwidth_limit_callback, std::move(limits));
  }
}

void RemoteSubscriptions::add(const PlaxSubStream& subscription, Limits& limits) {
  const uint32_t ssrc = subscription.ssrc;
  if (subscription.max_bandwidth_kbps != 0) {
    limits[ssrc] = static_cast<uint16_t>(subscription.max_bandwidth_kbps);
    ELOG(kInfo, "[pub_sub][update_bw] updatet ssrc:%x bw:%u in add stream", ssrc, limits[ssrc]);
  }
  streams_[ssrc] = StreamEntry::of_subscription(subscription);
  PrintStream("[pub_sub][subscribe_updated][add_stream]", streams_[ssrc]);
}

void RemoteSubscriptions::remove(uint32_t ssrc) {
  if (const auto stream = streams_.extract(ssrc)) {
    PrintStream("[pub_sub][subscribe_updated][remove_stream]", stream.mapped());
  }
}

void RemoteSubscriptions::update(const PlaxSubStream& subscription, Limits& limits) const {
  const uint32_t ssrc = subscription.ssrc;
  if (!contains(ssrc)) {
    ELOG(kInfo, "[pub_sub][bw_update] cannot find ssrc:%x for bw update", ssrc);
    return;
  }
  PrintStream("[pub_sub][subscribe_updated][update_stream]", streams_.at(ssrc));
  ELOG(kInfo, "[pub_sub][bw_update] ssrc:%x, maxbw:%u", ssrc, subscription.max_bandwidth_kbps);
  if (subscription.max_bandwidth_kbps != 0) {
    limits[ssrc] = static_cast<uint16_t>(subscription.max_bandwidth_kbps);
  }
}

void RemoteSubscriptions::report_streams() {
  if (streams_.empty()) {
    reports_.add(&SubscribeCallbacks::remote_unsubscribe_callback);
    return;
  }
  std::vector<uint32_t> ssrcs;
  ssrcs.reserve(streams_.size());
  for (const auto& [ssrc, entry] : streams_) ssrcs.push_back(ssrc);
  reports_.add(&SubscribeCallbacks::remote_subscribe_callback, std::move(ssrcs));
}

}  // namespace plax
