/*
 * Detects a sustained tone in captured audio and works out how far to damp it. `Process` checks
 * the format, reduces 48 kHz to 16 kHz for the analysis alone, and asks the detector for a shift.
 * The detector writes each spectrum into a ring of 32, compares the newest with the ring's
 * average, and derives the shift from the number of blocks since the last hit.
 */
#include "media/dsp/howling_suppress.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <optional>
#include <vector>

#include "media/dsp/spectrum_analyzer.h"
#include "media/dsp/spl/spl.h"

namespace plax {
namespace {

constexpr size_t kHistoryBlocks = 32;
// Just over two turns of the ring, so the average tested no longer holds the initial zeros.
constexpr int64_t kWarmUpBlocks = 65;
constexpr int64_t kHighestSpeechBin = 30;
constexpr uint16_t kMinMagnitude = 2000;

int shift_after(int64_t blocks_since_howling) {
  // Blocks 0 to 14 after a hit get 10, 15 to 59 get 8 and 60 to 75 get 4: 76 blocks, or 760 ms.
  if (blocks_since_howling < 15) return 10;
  if (blocks_since_howling < 60) return 8;
  return blocks_since_howling <= 75 ? 4 : 0;
}

std::array<int16_t, 160> reduce_to_16khz(PcmView block) {
  spl::Resample48To16State state{};
  std::array<int32_t, spl::kResample48To16ScratchWords> scratch;
  std::array<int16_t, 160> reduced;
  WebRtcSpl_Resample48khzTo16khz(block.data(), reduced.data(), &state, scratch.data());
  return reduced;
}

}  // namespace

class CLSAudioHowlingSuppress::Detector {
 public:
  Detector(int fft_order, int product_threshold)
      : analyzer_(fft_order), product_threshold_(product_threshold) {
    history_.fill(std::vector<uint16_t>(analyzer_.bins()));
  }

  int NextShift(PcmView pcm) {
    if (pcm.size() < analyzer_.hop()) return 0;
    const int64_t block = blocks_++;
    std::vector<uint16_t>& current = history_[block % kHistoryBlocks];
    analyzer_.Analyze(pcm, current);
    // A new hit restarts the count, so ongoing howling holds the shift at 10.
    if (block >= kWarmUpBlocks && is_howling(current)) last_howling_block_ = block;
    return last_howling_block_ ? shift_after(block - *last_howling_block_) : 0;
  }

 private:
  std::vector<uint32_t> average_spectrum() const {
    std::vector<uint32_t> average(analyzer_.bins());
    for (const auto& spectrum : history_) {
      std::ranges::transform(average, spectrum, average.begin(), std::plus());
    }
    for (uint32_t& sum : average) sum /= kHistoryBlocks;
    return average;
  }

  bool is_howling(const std::vector<uint16_t>& current) const {
    const std::vector<uint32_t> average = average_spectrum();
    const auto peak = std::ranges::max_element(average);
    const int64_t bin = peak - average.begin();
    const int64_t mean = std::reduce(average.begin(), average.end()) / std::ssize(average);
    const int64_t ratio = mean > 0 ? *peak / mean : 0;
    // The average must exceed half the current value. A tone that jumps from silence to a steady
    // 8000 passes this test after 17 blocks, when 17 * 8000 / 32 = 4250 is over 4000.
    const bool lasting = *peak > current[bin] / 2u;
    // With a mean of 100, a peak of 1000 at bin 40 gives 10 * 40 = 400, which just reaches a
    // threshold of 400.
    return bin > kHighestSpeechBin && ratio * bin >= product_threshold_ &&
           current[bin] > kMinMagnitude && lasting;
  }

  SpectrumAnalyzer analyzer_;
  const int product_threshold_;
  std::array<std::vector<uint16_t>, kHistoryBlocks> history_;
  int64_t blocks_ = 0;
  std::optional<int64_t> last_howling_block_;
};

CLSAudioHowlingSuppress::CLSAudioHowlingSuppress(int product_threshold)
    : product_threshold_(product_threshold) {}

CLSAudioHowlingSuppress::~CLSAudioHowlingSuppress() = default;

int CLSAudioHowlingSuppress::Process(std::span<int16_t> block, int rate_hz) {
  if (rate_hz != 8000 && rate_hz != 16000 && rate_hz != 32000 && rate_hz != 48000) return 0;
  const size_t length = rate_hz / 100;
  if (block.size() < length) return 0;
  block = block.first(length);
  if (!detector_)
    detector_ = std::make_unique<Detector>(rate_hz == 8000 ? 7 : 8, product_threshold_);

  const int shift =
      rate_hz == 48000 ? detector_->NextShift(reduce_to_16khz(block)) : detector_->NextShift(block);
  if (rate_hz != 32000) {
    // A shift of 10 turns 32767 into 31; negative samples end at -1 or below, not at 0.
    for (int16_t& sample : block) sample = static_cast<int16_t>(sample >> shift);
  }
  return shift;
}

void CLSAudioHowlingSuppress::Release() {
  detector_.reset();
}

}  // namespace plax
