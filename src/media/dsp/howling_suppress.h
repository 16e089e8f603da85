// Breaks the loop between a loudspeaker and a microphone. It watches captured audio for one high
// spectral line that has stood far above the rest for a while, and then damps the capture for
// about three quarters of a second, in three falling steps. Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace plax {

class CLSAudioHowlingSuppress {
 public:
  // Howling is a peak whose ratio to the spectrum's mean, times its bin, reaches the threshold.
  explicit CLSAudioHowlingSuppress(int product_threshold = 400);
  ~CLSAudioHowlingSuppress();

  // Takes 10 ms at 8, 16, 32 or 48 kHz and returns the damping as a right shift: 0, 4, 8 or 10.
  // The block is shifted in place, except at 32 kHz, where that is left to the caller. The first
  // block fixes the analysis until `Release`. Other rates and short blocks are left alone.
  int Process(std::span<int16_t> block, int rate_hz);

  // Forgets all that was heard.
  void Release();

 private:
  class Detector;

  const int product_threshold_;
  std::unique_ptr<Detector> detector_;
};

}  // namespace plax
