// A speech-like test signal whose every 20 ms block carries a mark: two tones, one from a low and
// one from a high group, that spell the block's number modulo kMarkCount. A listener finds the
// marks again in what comes out of the receiver, so that it can tell which blocks arrived intact
// and how late. Concealment repeats or fades the last block, which shows no new mark, so a
// concealed block is not counted as heard.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace plax_bench {

inline constexpr int kMarkRateHz = 48000;
inline constexpr int kMarkBlockSamples = kMarkRateHz / 50;  // 20 ms
inline constexpr int kMarkCount = 64;                       // 8 low tones by 8 high ones

// The next block of the signal; block n carries mark n % kMarkCount.
std::vector<int16_t> MarkedBlock(uint32_t number);

// Finds marks in a stream of samples at kMarkRateHz. Not thread-safe.
class MarkListener {
 public:
  // Called with each mark when it was first heard clearly.
  using OnMark = std::function<void(int mark)>;
  explicit MarkListener(OnMark on_mark) : on_mark_(std::move(on_mark)) {}

  void Add(const int16_t* samples, size_t count);

 private:
  void Listen(const int16_t* window);

  OnMark on_mark_;
  std::vector<int16_t> pending_;
  int last_mark_ = -1;
};

}  // namespace plax_bench
