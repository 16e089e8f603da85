/*
 * Holds the streams this client publishes and those it subscribes to, as the message bodies that a
 * derived class reads through the protected accessors. Editing a list sends nothing. Subscriptions
 * are kept either by ssrc, with one layer per source, or by source id.
 */
#include "engine/signalling/own_stream_lists.h"

#include <algorithm>

#include "engine/signalling/ssrc.h"

namespace plax {
namespace {

// The member pointer selects the field to compare. Only the first match goes, and a key that is
// not listed changes nothing, so removing twice does no harm.
template <typename Entry, typename Key>
void erase_first(std::vector<Entry>& list, Key Entry::*field, Key key) {
  const auto found = std::ranges::find(list, key, field);
  if (found != list.end()) list.erase(found);
}

}  // namespace

std::optional<StreamLimits> get_layer_profile(uint32_t level) {
  // Only the exact levels match: 3 or 16 yields nothing rather than the nearest level, and the
  // callers then leave their list as it was.
  switch (level) {
    case 1:
      return StreamLimits{300, 225, 15};
    case 2:
      return StreamLimits{900, 700, 30};
    case 4:
      return StreamLimits{3600, 1500, 30};
    case 8:
      return StreamLimits{8100, 2000, 30};
    default:
      return std::nullopt;
  }
}

void OwnStreamLists::add_pub_stream(uint32_t ssrc, const StreamLimits& limits, uint16_t min_kbps) {
  PlaxStreamInfo stream;
  stream.ssrc = ssrc;
  stream.limits = limits;
  stream.min_kbps = min_kbps;
  published_.add_or_replace_stream(stream);
}

void OwnStreamLists::add_pub_stream_by_level(uint32_t ssrc) {
  if (const auto limits = get_layer_profile(resolution_level(ssrc))) {
    add_pub_stream(ssrc, *limits, 0);
  }
}

void OwnStreamLists::remove_pub_stream(uint32_t ssrc) {
  erase_first(published_.streams, &PlaxStreamInfo::ssrc, ssrc);
}

void OwnStreamLists::add_video_sub_stream(uint8_t sub_id, uint32_t ssrc,
                                          const StreamLimits& limits) {
  // Erasing before appending keeps a single layer per source, which lets sub_stream_of_source stop
  // at the first match. The new layer goes to the end of the list.
  std::erase_if(subscribed_.streams, [ssrc](const PlaxSubStream& other) {
    return are_layers_of_one_source(other.ssrc, ssrc);
  });
  PlaxSubStream& stream = subscribed_.streams.emplace_back();
  stream.sub_type = PlaxSubStream::Type::kBySsrc;
  stream.ssrc = ssrc;
  stream.sub_id = sub_id;
  stream.limits = limits;
}

void OwnStreamLists::add_sub_stream_by_level(uint32_t ssrc) {
  const auto limits = get_layer_profile(resolution_level(ssrc));
  if (!limits) return;
  // Ids 3 and 7 give 8, and an empty list gives 1. A layer about to be replaced still counts,
  // since it is erased only afterwards.
  uint8_t highest_id = 0;
  for (const PlaxSubStream& stream : subscribed_.streams) {
    highest_id = std::max(highest_id, stream.sub_id);
  }
  add_video_sub_stream(static_cast<uint8_t>(highest_id + 1), ssrc, *limits);
}

void OwnStreamLists::add_source_sub_stream(uint8_t sub_id, uint8_t source_id,
                                           const StreamLimits& limits) {
  PlaxSubStream stream;
  stream.sub_id = sub_id;
  stream.source_id = source_id;
  stream.limits = limits;

  // An entry with this id is overwritten in its place, even if it was added by ssrc.
  const auto known = std::ranges::find(subscribed_.streams, sub_id, &PlaxSubStream::sub_id);
  if (known == subscribed_.streams.end()) {
    subscribed_.streams.push_back(stream);
  } else {
    *known = stream;
  }
}

void OwnStreamLists::remove_sub_stream(uint32_t ssrc) {
  // Compares the exact ssrc, so withdrawing an older layer leaves the current layer of its source
  // listed.
  erase_first(subscribed_.streams, &PlaxSubStream::ssrc, ssrc);
}

void OwnStreamLists::remove_sub_stream_by_id(uint8_t sub_id) {
  erase_first(subscribed_.streams, &PlaxSubStream::sub_id, sub_id);
}

// Returns a copy, which callers may keep while they change the list. Entries added by source id
// are passed over, as no ssrc was set for them.
std::optional<PlaxSubStream> OwnStreamLists::sub_stream_of_source(uint32_t ssrc) const {
  const auto found = std::ranges::find_if(subscribed_.streams, [ssrc](const PlaxSubStream& other) {
    return other.sub_type == PlaxSubStream::Type::kBySsrc &&
           are_layers_of_one_source(other.ssrc, ssrc);
  });
  if (found == subscribed_.streams.end()) return std::nullopt;
  return *found;
}

}  // namespace plax
