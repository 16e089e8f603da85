#include "engine/session/frame_pull.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/clock.h"
#include "net/event_loop.h"
#include "support/simulated_clock.h"

namespace plax {
namespace {

class FramePullTest : public ::testing::Test {
 protected:
  void run_ms(int ms) {
    for (int i = 0; i < ms; ++i) {
      clock_.advance_ms(1);
      loop_.run_ready();
    }
  }

  // A delta frame with a well-formed head, as the receive path hands it over.
  void give_frame(uint64_t uid, uint64_t frame_id) {
    VideoFrameHead head;
    head.timestamp_ms = frame_id * 40;
    buffers_.input_packet({.uid = uid,
                           .ssrc = 4014,
                           .frame_id = frame_id,
                           .payload = head.wrap(Bytes(100, 1)),
                           .peer_protocol_version = 54});
    pull_.wake();
  }

  test::SimulatedClock clock_{0};
  Net::EventLoop loop_;
  PlaxVideoJitterBufferManager buffers_;
  FramePull pull_{loop_, buffers_};
};

// The jitter buffers are ticked only while the call runs and has one.
TEST_F(FramePullTest, TicksOnlyWhileABufferHasFrames) {
  pull_.start(10);
  EXPECT_FALSE(pull_.ticking());
  buffers_.add_jitterbuffer({.uid = 7}, {});
  pull_.wake();
  EXPECT_FALSE(pull_.ticking()) << "a member that publishes but sends no frame";

  give_frame(7, 1);
  EXPECT_TRUE(pull_.regular());
  run_ms(25);
  EXPECT_TRUE(pull_.regular()) << "a buffer that has had frames keeps watching for stalls";

  buffers_.reset_buffer(7);
  run_ms(10);
  EXPECT_FALSE(pull_.ticking());
  give_frame(7, 2);
  EXPECT_TRUE(pull_.regular());

  buffers_.remove(7);
  run_ms(10);
  EXPECT_FALSE(pull_.ticking());

  pull_.stop();
  buffers_.add_jitterbuffer({.uid = 8}, {});
  give_frame(8, 1);
  EXPECT_FALSE(pull_.ticking());
  pull_.start(10);
  EXPECT_TRUE(pull_.regular());
}

// A buffer that waits for a key frame from a member who sends none asks for one at the pace of
// its requests, 30 ms and then 120 ms apart, and is woken for nothing in between.
TEST_F(FramePullTest, WhileAKeyFrameIsWantedTicksOnlyForTheRequests) {
  std::vector<int64_t> request_ms;
  VideoJitterCallbacks callbacks;
  callbacks.send_app_data = [&](const std::string&, uint64_t) { request_ms.push_back(now_ms()); };
  pull_.start(10);
  buffers_.add_jitterbuffer({.uid = 7}, std::move(callbacks))->mark_key_frame_request();
  pull_.wake();
  EXPECT_TRUE(pull_.ticking());
  run_ms(1000);
  EXPECT_TRUE(pull_.ticking());
  EXPECT_FALSE(pull_.regular());
  // The times of the ticks every 10 ms that went before.
  const std::vector<int64_t> expected_ms = {10, 40, 70, 190, 310, 430, 550, 670, 790, 910};
  EXPECT_EQ(request_ms, expected_ms);

  give_frame(7, 1);
  EXPECT_TRUE(pull_.regular());
}

}  // namespace
}  // namespace plax
