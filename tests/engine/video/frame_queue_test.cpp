#include "engine/video/frame_queue.h"

#include <gmock/gmock.h>

#include <sstream>

#include "test_frames.h"

namespace plax {
namespace {

using Reason = KeyFrameRequester::Reason;
using testing::ElementsAre;

// Runs a script, 150 ms a step: "K5a" inserts key frame 5 of group a, "P6a" a predicted frame, "k9"
// notes a fragment of key frame 9 still under assembly, and "r" reads. The trace shows each read's
// frame id or "-", and "?" for each key-frame request.
struct Script {
  Script(const std::string& steps, size_t capacity = 150, bool request_on_gap = true) {
    KeyFrameRequester requester(false, [&](const std::string&) { trace += "? "; });
    FrameQueue queue(test::kUid, capacity, requester, stats);
    std::istringstream in(steps);
    int64_t now_ms = 0;
    for (std::string step; in >> step; now_ms += 150) {
      if (step == "r") {
        const auto frame = queue.read_frame(now_ms, request_on_gap);
        trace += frame ? std::to_string(frame->frame_id) + ' ' : "- ";
      } else if (step == "mark") {
        requester.mark(now_ms);
      } else if (step[0] == 'k') {
        queue.note_key_fragment(std::stoi(step.substr(1)), now_ms);
      } else {
        queue.insert(
            test::video_frame(std::stoi(step.substr(1)), 0, now_ms, step[0] == 'K', step.back()));
      }
    }
  }

  std::string trace;
  VideoJitterStatInfo stats;
};

TEST(FrameQueue, LetsOutOnlyDecodableFrames) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"reordered", "K4a r P5a P7a P6a r r r r", "4 5 6 7 - "},
      {"starts with a key frame", "P1a r K2b P3b r r", "? ? - 2 3 "},
      {"jumps a gap to a key frame", "K5a r P7a K9b P10b r r", "5 9 10 "},
      {"prefers the next frame", "K5a r K9b P6a r r", "5 6 9 "},
      {"waits at a gap", "K5a r P7a r P6a r r", "5 ? - 6 7 "},
      {"wrong group", "K5a r P6b P7b r r", "5 ? - ? - "},
      {"duplicates", "K5a r K5a r P6a P6a r r", "5 - 6 - "},
      {"late key frame", "K5a r K3a r", "5 - "},
      {"frame number zero", "K0a r K0a P1a r", "0 1 "},
      {"mark ends with the next frame", "K5a r mark P7a r P6a r", "5 ? - 6 "},
  };
  for (const auto& [name, steps, trace] : cases) EXPECT_EQ(Script(steps).trace, trace) << name;
}

// A gap held for repair asks for a key frame only after a second without output, and not when a
// key frame to jump to has come by then.
TEST(FrameQueue, WithRetransmissionAGapGetsASecond) {
  const std::pair<const char*, const char*> cases[] = {
      {"K5a r P7a r r r r r r r", "5 - - - - - ? - - "},
      {"K5a r P7a r r r r r K9b r P10b r", "5 - - - - - 9 10 "},
  };
  for (const auto& [steps, trace] : cases) {
    EXPECT_EQ(Script(steps, 150, false).trace, trace) << steps;
  }
}

// A key frame newer than the last one shown that still gets fragments holds the silence's request
// back; once it has heard nothing for a second the request goes out.
TEST(FrameQueue, AKeyFrameStillArrivingHoldsTheSilencesRequest) {
  const std::pair<const char*, const char*> cases[] = {
      {"K5a r P7a k9 r k9 r k9 r k9 r k9 r r r r r r r r", "5 - - - - - - - - - - ? - - "},
      {"K5a r P7a k9 r k9 r k9 r k9 r K9b r P10b r", "5 - - - - 9 10 "},
      {"K5a r P7a k5 r k5 r k5 r k5 r", "5 - - ? - - "},
      {"K5a r P7a k9 k8 r k9 r k8 r r r r r r r r", "5 - - - - - - - - ? - - "},
  };
  for (const auto& [steps, trace] : cases) {
    EXPECT_EQ(Script(steps, 150, false).trace, trace) << steps;
  }
}

TEST(FrameQueue, AFullQueueDropsPredictedFramesFirst) {
  EXPECT_EQ(Script("K1a P2a K3b P4b r r r", 2).trace, "? 1 3 4 ");
  const Script keys("K1a K2b K3c K4d r", 2);
  EXPECT_EQ(keys.trace, "2 ");
  EXPECT_EQ(keys.stats.buffer_full_events, 1);
  EXPECT_EQ(keys.stats.key_frames_queued, 2);
}

TEST(FrameQueue, CountsEachFate) {
  const auto stats = Script("K5a r P6a P8a K9b r r P2a r").stats;
  EXPECT_EQ(stats.frames_inserted, 5);
  EXPECT_EQ(stats.frames_output, 3);
  EXPECT_EQ(stats.frames_discarded, 1);
  EXPECT_EQ(stats.frames_dropped, 1);
  EXPECT_EQ(stats.late_frames, 1);
  EXPECT_EQ(stats.in_order_outputs, 1);
  EXPECT_EQ(stats.key_frame_jumps, 2);
  EXPECT_EQ(stats.failed_reads, 1);
  EXPECT_EQ(stats.expected_frames, 8);
}

TEST(KeyFrameRequester, PacesAndBacksOffUntilAnswered) {
  const auto send_times = [](bool slow, Reason reason) {
    std::vector<int64_t> times;
    int64_t now_ms = 0;
    KeyFrameRequester requester(slow, [&](const std::string&) { times.push_back(now_ms); });
    for (; times.size() < 6; now_ms += 10) {
      if (times.size() == 5) requester.on_decodable_frame(now_ms);
      requester.request(reason, 1, now_ms);
    }
    return times;
  };
  EXPECT_THAT(send_times(false, Reason::kGap), ElementsAre(0, 30, 60, 180, 300, 330));
  EXPECT_THAT(send_times(true, Reason::kMarked), ElementsAre(0, 100, 200, 500, 800, 900));
  EXPECT_THAT(send_times(false, Reason::kOverflow), ElementsAre(0, 30, 60, 90, 120, 150));
}

}  // namespace
}  // namespace plax
