#include "engine/signalling/remote_subscriptions.h"

#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/engine_log.h"

namespace plax {
namespace {

constexpr char kAddTag[] = "[pub_sub][subscribe_updated][add_stream]";
constexpr char kRemoveTag[] = "[pub_sub][subscribe_updated][remove_stream]";
constexpr char kUpdateTag[] = "[pub_sub][subscribe_updated][update_stream]";

// Runs `each` on every entry of `list`, with whether its lines are written, and then writes how
// many were held back.
template <typename Each>
void for_each_logged(const std::vector<PlaxSubStream>& list, ListLog& log, const char* tag,
                     Each each) {
  log.start_list(list.size(), now_ms());
  for (const PlaxSubStream& subscription : list) each(subscription, log.admit());
  if (const uint64_t held = log.take_held_back()) {
    ELOG(kInfo, "%s %llu entries not written since the last line", tag,
         static_cast<unsigned long long>(held));
  }
}

}  // namespace

void RemoteSubscriptions::apply(const SubscribeChanges& changes) {
  Limits limits;
  for_each_logged(changes.added, added_log_, kAddTag, [&](const auto& subscription, bool logged) {
    add(subscription, limits, logged);
  });
  for_each_logged(
      changes.removed, removed_log_, kRemoveTag,
      [&](const auto& subscription, bool logged) { remove(subscription.ssrc, logged); });
  for_each_logged(
      changes.changed, updated_log_, kUpdateTag,
      [&](const auto& subscription, bool logged) { update(subscription, limits, logged); });

  if (!changes.added.empty() || !changes.removed.empty()) report_streams();
  if (!limits.empty()) {
    reports_.add(&SubscribeCallbacks::remote_bandwidth_limit_callback, std::move(limits));
  }
}

void RemoteSubscriptions::add(const PlaxSubStream& subscription, Limits& limits, bool logged) {
  const uint32_t ssrc = subscription.ssrc;
  if (subscription.max_bandwidth_kbps != 0) {
    limits[ssrc] = static_cast<uint16_t>(subscription.max_bandwidth_kbps);
    if (logged) {
      ELOG(kInfo, "[pub_sub][update_bw] updatet ssrc:%x bw:%u in add stream", ssrc, limits[ssrc]);
    }
  }
  streams_[ssrc] = StreamEntry::of_subscription(subscription);
  if (logged) PrintStream(kAddTag, streams_[ssrc]);
}

void RemoteSubscriptions::remove(uint32_t ssrc, bool logged) {
  if (const auto stream = streams_.extract(ssrc); stream && logged) {
    PrintStream(kRemoveTag, stream.mapped());
  }
}

void RemoteSubscriptions::update(const PlaxSubStream& subscription, Limits& limits,
                                 bool logged) const {
  const uint32_t ssrc = subscription.ssrc;
  if (!contains(ssrc)) {
    if (logged) ELOG(kInfo, "[pub_sub][bw_update] cannot find ssrc:%x for bw update", ssrc);
    return;
  }
  if (logged) {
    PrintStream(kUpdateTag, streams_.at(ssrc));
    ELOG(kInfo, "[pub_sub][bw_update] ssrc:%x, maxbw:%u", ssrc, subscription.max_bandwidth_kbps);
  }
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
