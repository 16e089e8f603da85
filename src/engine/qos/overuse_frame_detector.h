#pragma once

#include <cstdint>
#include <optional>

namespace plax {

enum class OveruseDetectorProcess : int32_t { ADAPT_UP = 0, ADAPT_DOWN = 1, ADAPT_HOLD = 2 };

// Watches how busy the encoder of one stream is, and says when its resolution should come down or
// may go up again. Not thread-safe.
class OveruseFrameDetector {
 public:
  // Call every five seconds with the share of the time spent encoding. The verdict is for
  // QosEncapLayer::set_encode_overuse_state. There is none in the first three checks, while the
  // encoder settles, nor for a usage of 0.
  std::optional<OveruseDetectorProcess> CheckForOveruse(uint32_t ssrc, int32_t usage_percent,
                                                        int64_t now_ms);
  // Counts an overuse that was found by other means.
  void mark_overuse();

 private:
  static constexpr int32_t kStandardRampupDelayMs = 40'000;

  OveruseDetectorProcess decide(int32_t usage_percent, int64_t now_ms);
  int32_t rampup_delay_ms() const;

  int checks_to_ignore_ = 3;
  int checks_above_ = 0;
  int overuse_detections_ = 0;
  std::optional<int64_t> last_rampup_ms_;
  bool in_quick_rampup_ = false;  // the last decision was a rampup
  int32_t slow_rampup_delay_ms_ = kStandardRampupDelayMs;
};

}  // namespace plax
