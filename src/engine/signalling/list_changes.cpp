#include "engine/signalling/list_changes.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <utility>

namespace plax {
namespace {

// The entries of one list, to be taken by key, the first of equal keys first, and then the rest in
// list order. The keys come from a member, which picks them as it likes, repeats among them: a
// sorted index keeps each take to a logarithm of the list's length, whatever they are.
template <typename Entry, typename Key>
class EntriesByKey {
 public:
  EntriesByKey(const std::vector<Entry>& list, Key Entry::*field)
      : list_(list), field_(field), taken_(list.size(), false), skipped_(list.size(), 0) {
    by_key_.resize(list.size());
    std::iota(by_key_.begin(), by_key_.end(), size_t{0});
    std::ranges::stable_sort(by_key_, {}, [&](size_t at) { return list_[at].*field_; });
  }

  // The position of the first entry of `key` not yet taken.
  std::optional<size_t> take(Key key) {
    const auto run =
        std::ranges::lower_bound(by_key_, key, {}, [&](size_t at) { return list_[at].*field_; });
    if (run == by_key_.end()) return std::nullopt;
    size_t& skipped = skipped_[size_t(run - by_key_.begin())];
    const auto next = run + std::ptrdiff_t(skipped);
    if (next == by_key_.end() || list_[*next].*field_ != key) return std::nullopt;
    ++skipped;
    taken_[*next] = true;
    return *next;
  }

  template <typename Visit>
  void for_each_left(Visit visit) const {
    for (size_t at = 0; at < list_.size(); ++at) {
      if (!taken_[at]) visit(list_[at]);
    }
  }

 private:
  const std::vector<Entry>& list_;
  Key Entry::*field_;
  std::vector<size_t> by_key_;  // Positions in the list, by key and then by position.
  std::vector<bool> taken_;     // By position in the list.
  // At the first of each key's run in `by_key_`: how many of the run are taken.
  std::vector<size_t> skipped_;
};

// The list that `PlaxPubStream::add_or_replace_stream` builds of `streams` one after the other:
// each ssrc once, where it first came, in the version that came last.
std::vector<PlaxStreamInfo> one_per_ssrc(std::vector<PlaxStreamInfo> streams) {
  std::vector<size_t> by_ssrc(streams.size());
  std::iota(by_ssrc.begin(), by_ssrc.end(), size_t{0});
  std::ranges::stable_sort(by_ssrc, {}, [&](size_t at) { return streams[at].ssrc; });
  std::vector<bool> kept(streams.size(), false);
  for (auto first = by_ssrc.begin(); first != by_ssrc.end();) {
    const auto end = std::find_if(
        first, by_ssrc.end(), [&](size_t at) { return streams[at].ssrc != streams[*first].ssrc; });
    if (*first != *(end - 1)) streams[*first] = std::move(streams[*(end - 1)]);
    kept[*first] = true;
    first = end;
  }
  std::vector<PlaxStreamInfo> result;
  for (size_t at = 0; at < streams.size(); ++at) {
    if (kept[at]) result.push_back(std::move(streams[at]));
  }
  return result;
}

PublishChangeList diff_streams(uint64_t uid, const std::vector<PlaxStreamInfo>& before,
                               const std::vector<PlaxStreamInfo>& after) {
  PublishChangeList changes;
  changes.added.uid = changes.removed.uid = changes.unchanged.uid = uid;
  EntriesByKey current_streams(after, &PlaxStreamInfo::ssrc);
  for (const PlaxStreamInfo& old : before) {
    const std::optional<size_t> current = current_streams.take(old.ssrc);
    if (current && after[*current].limits == old.limits) {
      changes.unchanged.streams.push_back(after[*current]);
      continue;
    }
    changes.removed.streams.push_back(old);
    if (current) changes.added.streams.push_back(after[*current]);
  }
  current_streams.for_each_left(
      [&](const PlaxStreamInfo& stream) { changes.added.streams.push_back(stream); });
  for (PlaxPubStream* list : {&changes.added, &changes.removed, &changes.unchanged}) {
    list->streams = one_per_ssrc(std::move(list->streams));
  }
  return changes;
}

}  // namespace

PublishChanges diff_publish(std::vector<PlaxPubStream> before,
                            const std::vector<PlaxPubStream>& after) {
  PublishChanges changes;
  EntriesByKey old_members(before, &PlaxPubStream::uid);
  for (const PlaxPubStream& member : after) {
    const std::optional<size_t> old = old_members.take(member.uid);
    if (!old) {
      changes[member.uid] = diff_streams(member.uid, {}, member.streams);
    } else if (!before[*old].streams.empty() || !member.streams.empty()) {
      changes[member.uid] = diff_streams(member.uid, before[*old].streams, member.streams);
    }
  }
  old_members.for_each_left([&](const PlaxPubStream& gone) {
    changes[gone.uid] = diff_streams(gone.uid, gone.streams, {});
  });
  return changes;
}

SubscribeChanges diff_subscribe(std::vector<PlaxSubStream> before,
                                const std::vector<PlaxSubStream>& after) {
  SubscribeChanges changes;
  EntriesByKey old_subscriptions(before, &PlaxSubStream::ssrc);
  for (const PlaxSubStream& current : after) {
    const std::optional<size_t> old = old_subscriptions.take(current.ssrc);
    if (!old) {
      changes.added.push_back(current);
    } else if (before[*old].limits != current.limits || current.max_bandwidth_kbps != 0) {
      changes.changed.push_back(current);
    }
  }
  old_subscriptions.for_each_left(
      [&](const PlaxSubStream& gone) { changes.removed.push_back(gone); });
  return changes;
}

}  // namespace plax
