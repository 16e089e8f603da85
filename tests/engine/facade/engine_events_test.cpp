// What the session asks of a member's audio reaches that member's receiver.
#include "engine/facade/engine_events.h"

#include <gtest/gtest.h>

#include "engine/audio/audio_packets.h"
#include "engine/audio/qal_voip_client.h"

namespace plax::test {
namespace {

TEST(EngineEvents, AMinimumDelayReachesTheMembersJitterBuffer) {
  QALVoipClient audio(true, JitterType::kWebrtc);
  const SessionCallbacks callbacks = route_engine_events({}, audio, nullptr, {});
  ASSERT_TRUE(callbacks.set_audio_minimum_delay);
  callbacks.on_people_join(7, {});
  EXPECT_FALSE(callbacks.set_audio_minimum_delay(7, 100));  // no jitter buffer before its audio
  for (uint32_t id = 1; id <= 5; ++id) {
    const Bytes packet = AudioPacket{.time_tag = id * 20}.bytes();
    callbacks.on_audio_packet(packet, 7, id, 0, false, false);
  }
  EXPECT_TRUE(callbacks.set_audio_minimum_delay(7, 100));
  EXPECT_FALSE(callbacks.set_audio_minimum_delay(7, 10'000));  // beyond what the buffer holds
  EXPECT_FALSE(callbacks.set_audio_minimum_delay(8, 100));     // nobody
}

}  // namespace
}  // namespace plax::test
