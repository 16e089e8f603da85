#include "engine/signalling/list_changes.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace plax {
namespace {

template <typename Entry, typename Key>
std::optional<Entry> take_first(std::vector<Entry>& list, Key Entry::*field, Key key) {
  const auto found = std::ranges::find(list, key, field);
  if (found == list.end()) return std::nullopt;
  Entry entry = std::move(*found);
  list.erase(found);
  return entry;
}

PublishChangeList diff_streams(uint64_t uid, const std::vector<PlaxStreamInfo>& before,
                               std::vector<PlaxStreamInfo> after) {
  PublishChangeList changes;
  changes.added.uid = changes.removed.uid = changes.unchanged.uid = uid;
  for (const PlaxStreamInfo& old : before) {
    const auto current = take_first(after, &PlaxStreamInfo::ssrc, old.ssrc);
    if (current && current->limits == old.limits) {
      changes.unchanged.add_or_replace_stream(*current);
      continue;
    }
    changes.removed.add_or_replace_stream(old);
    if (current) changes.added.add_or_replace_stream(*current);
  }
  for (const PlaxStreamInfo& stream : after) changes.added.add_or_replace_stream(stream);
  return changes;
}

}  // namespace

PublishChanges diff_publish(std::vector<PlaxPubStream> before,
                            const std::vector<PlaxPubStream>& after) {
  PublishChanges changes;
  for (const PlaxPubStream& member : after) {
    const auto old = take_first(before, &PlaxPubStream::uid, member.uid);
    if (!old) {
      changes[member.uid] = diff_streams(member.uid, {}, member.streams);
    } else if (!old->streams.empty() || !member.streams.empty()) {
      changes[member.uid] = diff_streams(member.uid, old->streams, member.streams);
    }
  }
  for (const PlaxPubStream& gone : before) {
    changes[gone.uid] = diff_streams(gone.uid, gone.streams, {});
  }
  return changes;
}

SubscribeChanges diff_subscribe(std::vector<PlaxSubStream> before,
                                const std::vector<PlaxSubStream>& after) {
  SubscribeChanges changes;
  for (const PlaxSubStream& current : after) {
    const auto old = take_first(before, &PlaxSubStream::ssrc, current.ssrc);
    if (!old) {
      changes.added.push_back(current);
    } else if (old->limits != current.limits || current.max_bandwidth_kbps != 0) {
      changes.changed.push_back(current);
    }
  }
  changes.removed = std::move(before);
  return changes;
}

}  // namespace plax
