// A voiced, speech-like test signal whose every 20 ms block carries a mark, and the listener that
// finds the marks again in what comes out of a receiver.
//
// The signal is a vowel on a steady 200 Hz pitch: a strong fundamental and three harmonics above
// it, its level rising and falling like syllables. The mark of a block is two further harmonics,
// one of 8 in a low group and one of 8 in a high group, which together spell the block's number
// modulo kMarkCount. Consecutive marks differ in one of the two only, so that the sound stays
// periodic across a block's edge, as a voice is from one moment to the next: a jitter buffer can
// then stretch it by whole pitch periods, as it stretches speech.
//
// The listener reads the harmonics over windows of two pitch periods, which see the same amplitudes
// wherever they start, so that a period removed or repeated changes nothing they read. A block
// counts as heard once its mark has been read clearly over kHeardSpanSamples. Concealment repeats
// or fades the block before, and shows no new mark.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

namespace plax_bench {

inline constexpr int kMarkRateHz = 48000;
inline constexpr int kMarkBlockSamples = kMarkRateHz / 50;  // 20 ms
inline constexpr int kMarkCount = 64;                       // 8 low by 8 high harmonics
inline constexpr int kPitchHz = 200;
inline constexpr int kPitchPeriodSamples = kMarkRateHz / kPitchHz;
// Two periods: the harmonics fall on its own frequency bins, and do not leak into each other.
inline constexpr int kReadWindowSamples = 2 * kPitchPeriodSamples;
// The listener looks every 1.25 ms at the last window.
inline constexpr int kReadStepSamples = kMarkRateHz / 800;
// How long a mark must be read clearly, windows included: 13.75 ms, within what a block keeps of
// its own when the jitter buffer takes a pitch period out of it and blends the edges.
inline constexpr int kHeardSpanSamples = kReadWindowSamples + 3 * kReadStepSamples;

// The next block of the signal; block n carries mark n % kMarkCount.
std::vector<int16_t> MarkedBlock(uint32_t number);

// Finds marks in a stream of samples at kMarkRateHz. Not thread-safe.
class MarkListener {
 public:
  // Called with each mark when it has been heard clearly over kHeardSpanSamples.
  using OnMark = std::function<void(int mark)>;
  explicit MarkListener(OnMark on_mark) : on_mark_(std::move(on_mark)) {}

  void Add(const int16_t* samples, size_t count);

 private:
  // The mark that a window shows clearly, or -1.
  static int Read(const int16_t* window);

  OnMark on_mark_;
  std::vector<int16_t> pending_;
  int reading_ = -1;     // the mark of the current run of windows
  int run_windows_ = 0;  // how many windows in a row have shown it
  int last_heard_ = -1;
};

// Of blocks in the order in which they were heard, those heard in their turn: each comes after
// a lower number and before a higher one, so that a block swapped with another, or heard after a
// later one, counts as out of order, as does the later one.
std::set<int64_t> InTurn(const std::vector<int64_t>& heard_in_order);

}  // namespace plax_bench
