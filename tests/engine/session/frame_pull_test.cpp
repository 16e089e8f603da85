#include "engine/session/frame_pull.h"

#include <gtest/gtest.h>

#include "net/event_loop.h"
#include "support/simulated_clock.h"

namespace plax {
namespace {

// The jitter buffers are ticked only while the call runs and has one.
TEST(FramePull, TicksOnlyWhileABufferExists) {
  test::SimulatedClock clock{0};
  Net::EventLoop loop;
  PlaxVideoJitterBufferManager buffers;
  FramePull pull(loop, buffers);
  const auto run_ms = [&](int ms) {
    for (int i = 0; i < ms; ++i) {
      clock.advance_ms(1);
      loop.run_ready();
    }
  };

  pull.start(10);
  EXPECT_FALSE(pull.ticking());
  buffers.add_jitterbuffer({.uid = 7}, {});
  pull.buffer_added();
  EXPECT_TRUE(pull.ticking());
  run_ms(25);
  EXPECT_TRUE(pull.ticking());

  buffers.remove(7);
  run_ms(10);
  EXPECT_FALSE(pull.ticking());

  pull.stop();
  buffers.add_jitterbuffer({.uid = 8}, {});
  pull.buffer_added();
  EXPECT_FALSE(pull.ticking());
  pull.start(10);
  EXPECT_TRUE(pull.ticking());
}

}  // namespace
}  // namespace plax
