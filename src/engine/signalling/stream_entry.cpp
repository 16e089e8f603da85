/*
 * Flattens a published stream or a subscription into one common entry, and logs such entries.
 */
#include "engine/signalling/stream_entry.h"

#include "base/engine_log.h"
#include "engine/signalling/ssrc.h"

namespace plax {

StreamEntry StreamEntry::of_publication(uint64_t uid, const PlaxStreamInfo& stream,
                                        uint8_t sub_id) {
  // Lies outside the values 0 and 1 of PlaxSubStream::Type, so sub_type tells a publication from a
  // subscription.
  constexpr uint8_t kPublicationType = 2;
  return {.uid = uid,
          .ssrc = stream.ssrc,
          .stream_name = stream.name,
          .sub_type = kPublicationType,
          .sub_id = sub_id,
          .limits = stream.limits};
}

StreamEntry StreamEntry::of_subscription(const PlaxSubStream& subscription) {
  // A PlaxSubStream carries no uid, so the entry cannot say which member subscribed.
  return {.uid = kEveryMember,
          .ssrc = subscription.ssrc,
          .sub_type = static_cast<uint8_t>(subscription.sub_type),
          .sub_id = subscription.sub_id,
          .source_id = subscription.source_id,
          .limits = subscription.limits};
}

void PrintStream(const char* prefix, const StreamEntry& entry) {
  // With logged_uid, an entry for kEveryMember shows uid -1. The ssrc is printed in hexadecimal,
  // where its last digit is the resolution level.
  ELOG(kInfo,
       "%s ssrc %x uid %lld max_bitrate %d max_fps %d max_macro_blocks %d sub_id %d sub_type %d "
       "source_id %d resolution_level %d stream_name %s",
       prefix, entry.ssrc, logged_uid(entry.uid), entry.limits.max_kbps, entry.limits.max_fps,
       entry.limits.max_macro_blocks, entry.sub_id, entry.sub_type, entry.source_id,
       resolution_level(entry.ssrc), entry.stream_name.c_str());
}

}  // namespace plax
