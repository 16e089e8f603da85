// What this client wants to publish and to receive. Every request carries one of the lists whole.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/signalling/signalling_messages.h"

namespace plax {

// The customary limits of resolution levels 1, 2, 4 and 8.
std::optional<StreamLimits> get_layer_profile(uint32_t level);

class OwnStreamLists {
 public:
  explicit OwnStreamLists(uint64_t client_id) { published_.uid = client_id; }

  // Replaces a stream of the same ssrc.
  void add_pub_stream(uint32_t ssrc, const StreamLimits& limits, uint16_t min_kbps);
  // With the limits of the ssrc's level; nothing when that has none.
  void add_pub_stream_by_level(uint32_t ssrc);
  void remove_pub_stream(uint32_t ssrc);
  void clear_pub_streams() { published_.streams.clear(); }

  // Replaces the subscription to any layer of the same source.
  void add_video_sub_stream(uint8_t sub_id, uint32_t ssrc, const StreamLimits& limits);
  // With the limits of the ssrc's level and the next higher id; nothing when the level has none.
  void add_sub_stream_by_level(uint32_t ssrc);
  // Replaces the subscription of the same id.
  void add_source_sub_stream(uint8_t sub_id, uint8_t source_id, const StreamLimits& limits);
  void remove_sub_stream(uint32_t ssrc);
  void remove_sub_stream_by_id(uint8_t sub_id);
  // The subscription to a layer of the source of `ssrc`, if there is one.
  std::optional<PlaxSubStream> sub_stream_of_source(uint32_t ssrc) const;
  void clear_sub_streams() { subscribed_.streams.clear(); }

  void enable_sub_audio() { subscribed_.sub_audio = true; }
  void disable_sub_audio() { subscribed_.sub_audio = false; }

 protected:
  const PlaxPubStream& published() const { return published_; }
  const PlaxSubscribeMsg& subscribed() const { return subscribed_; }

 private:
  PlaxPubStream published_;
  PlaxSubscribeMsg subscribed_;
};

}  // namespace plax
