#include "engine/session/frame_pull.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "engine/video/test_frames.h"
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

  // The tick planned before the reset, at most the longest gap between two reads away, finds
  // nothing to do.
  buffers_.reset_buffer(7);
  run_ms(200);
  EXPECT_FALSE(pull_.ticking());
  give_frame(7, 2);
  EXPECT_TRUE(pull_.regular());

  buffers_.remove(7);
  run_ms(200);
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

// While frames come, the buffers are ticked only at the ticks every 10 ms that have a read or a
// key-frame request to make, and make them at the same times: here beside a second set of
// buffers, given the same frames and ticked every 10 ms.
TEST_F(FramePullTest, WhileFramesComeTicksOnlyForTheReadsThatTicksEveryPeriodMake) {
  struct Output {
    std::vector<int64_t> frame_ms;
    std::vector<int64_t> request_ms;
  };
  const auto callbacks_into = [](Output& output) {
    VideoJitterCallbacks callbacks;
    callbacks.on_frame = [&output](const UnpackedVideoFrame&) {
      output.frame_ms.push_back(now_ms());
    };
    callbacks.send_app_data = [&output](const std::string&, uint64_t) {
      output.request_ms.push_back(now_ms());
    };
    return callbacks;
  };
  Output pulled;
  Output reference;
  PlaxVideoJitterBufferManager every_tick;
  buffers_.add_jitterbuffer({.uid = test::kUid}, callbacks_into(pulled));
  every_tick.add_jitterbuffer({.uid = test::kUid}, callbacks_into(reference));
  pull_.start(10);

  const auto give = [&](uint64_t frame_id) {
    const UnpackedVideoFrame frame =
        test::video_frame(frame_id, frame_id * 40, now_ms(), frame_id == 1, 1, true);
    every_tick.input_packet(frame);
    buffers_.input_packet(frame);
    pull_.wake();
  };
  // Frames every 40 ms, late by up to 25 ms, some out of order and one missing for a while, with a
  // key-frame request in the middle.
  std::vector<std::pair<int64_t, uint64_t>> arrivals;
  for (uint64_t id = 1; id <= 50; ++id) {
    const int64_t late_ms = static_cast<int64_t>(id * 7919 % 26);
    arrivals.emplace_back(static_cast<int64_t>(id) * 40 + late_ms, id == 20   ? 21
                                                                   : id == 21 ? 20
                                                                              : id);
  }
  arrivals[29].first += 300;
  std::sort(arrivals.begin(), arrivals.end());
  size_t next = 0;
  for (int64_t ms = 1; ms <= 2500; ++ms) {
    clock_.advance_ms(1);
    if (ms == 1000) {
      every_tick.find(test::kUid)->mark_key_frame_request();
      buffers_.find(test::kUid)->mark_key_frame_request();
      pull_.wake();
    }
    while (next < arrivals.size() && arrivals[next].first == ms) give(arrivals[next++].second);
    // The reference is ticked every 10 ms from the first frame on, as the pull's grid starts then.
    if (ms > arrivals.front().first && (ms - arrivals.front().first) % 10 == 0) {
      every_tick.pull_frames();
    }
    loop_.run_ready();
  }
  ASSERT_GE(reference.frame_ms.size(), 45U);
  EXPECT_EQ(pulled.frame_ms, reference.frame_ms);
  EXPECT_FALSE(reference.request_ms.empty());
  EXPECT_EQ(pulled.request_ms, reference.request_ms);
  const uint64_t reference_ticks = static_cast<uint64_t>(2500 - arrivals.front().first) / 10;
  EXPECT_LT(pull_.ticks(), reference_ticks / 2) << "of " << reference_ticks;
}

}  // namespace
}  // namespace plax
