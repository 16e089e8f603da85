// A test picture and a tone that can be recognised at the other end: the picture carries its
// frame number in a row of black and white blocks, and each member sends a tone of its own.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace plax_call {

inline constexpr int kWidth = 320;
inline constexpr int kHeight = 240;
inline constexpr int kRateHz = 48000;
inline constexpr int kBlockSamples = kRateHz / 50;  // 20 ms

// An I420 picture with `number` in its top rows and a bar that moves with it.
std::vector<uint8_t> TestPicture(uint32_t number, int width = kWidth, int height = kHeight);
// The number in a received I420 picture that was sent as `sent_width` x `sent_height`, also when
// scaled on the way; none for another picture.
std::optional<uint32_t> PictureNumber(const uint8_t* i420, int width, int height,
                                      int sent_width = kWidth, int sent_height = kHeight);

// The tone of a member.
int ToneOf(uint64_t uid);
// The next 20 ms of a sine; `phase` carries over between blocks.
std::vector<int16_t> ToneBlock(int frequency_hz, double& phase);

// Sums up received audio: the power near each tone, against all of it.
class ToneMeter {
 public:
  // The stretch of sound that is judged at once.
  static constexpr int kWindowMs = 100;
  // Adds what was heard. Returns the tones heard in each window that this completed, once for
  // each window in which they are a fair part of the sound at a fair level.
  std::vector<int> Add(const int16_t* samples, size_t count, int rate_hz);
  // The share, 0 to 1, of what was heard that lies at `frequency_hz`.
  double Share(int frequency_hz) const;
  double seconds() const { return samples_ / double(kRateHz); }

 private:
  std::vector<int16_t> window_;
  std::map<int, double> power_;  // By frequency
  double total_ = 0;
  double samples_ = 0;
};

}  // namespace plax_call
