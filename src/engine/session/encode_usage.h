// How busy the encoder of each own stream is: the share of wall-clock time that its frames take to
// encode, at the frame rate set for it. Every pass hands each stream's share to its overuse
// detector, whose verdicts go to the QoS layer. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/qos/overuse_frame_detector.h"

namespace plax {

// The mean of the encode times, in ms; nothing for none.
std::optional<int64_t> mean_encode_ms(const std::vector<int64_t>& encode_ms);
// The frame rates set at their times, each weighed by how long it was in force up to `now_ms`.
std::optional<uint32_t> weighted_frame_rate(const std::map<int64_t, uint32_t>& rates,
                                            int64_t now_ms);

class EncodeUsage {
 public:
  struct Verdict {
    uint32_t ssrc = 0;
    OveruseDetectorProcess state = OveruseDetectorProcess::ADAPT_HOLD;
    int32_t usage_percent = 0;
  };

  // A stream published (again) starts with a new detector.
  void add_stream(uint32_t ssrc);
  void remove_stream(uint32_t ssrc);
  void on_frame(uint32_t ssrc, int64_t encode_ms);
  void on_frame_rate(uint32_t ssrc, uint32_t fps, int64_t now_ms);
  // The QoS layer has adapted the stream by other means.
  void on_stream_adapted(uint32_t ssrc);

  // Every five seconds. Starts a new period.
  std::vector<Verdict> check(int64_t now_ms);

 private:
  std::mutex mutex_;
  std::map<uint32_t, OveruseFrameDetector> detectors_;
  std::map<uint32_t, std::vector<int64_t>> encode_ms_;
  std::map<uint32_t, std::map<int64_t, uint32_t>> rates_;
  std::map<uint32_t, uint32_t> frame_rates_;  // Kept until a period brings new records.
};

}  // namespace plax
