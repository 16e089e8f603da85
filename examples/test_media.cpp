#include "test_media.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace plax_call {
namespace {

constexpr int kBits = 16;
// The blocks of the number, in a picture as wide as `width`.
int block_width(int width) {
  return width / kBits;
}
int block_height(int width) {
  return 16 * width / kWidth;
}
constexpr uint8_t kWhite = 235;
constexpr uint8_t kBlack = 16;
constexpr double kPi = 3.14159265358979323846;
constexpr int kToneAmplitude = 12000;

// A tone is heard in a window when it holds a quarter of its power, which it keeps where up to
// three members are heard at once, and comes at no less than an eighth of the amplitude it was
// sent with, so that the fading tail of a lost stream does not count.
constexpr double kHeardShare = 0.25;
constexpr double kHeardAmplitude = kToneAmplitude / 8.0;

// The tones that a meter looks for, one for each uid modulo 8.
constexpr int kTones[] = {400, 600, 800, 1000, 1200, 1400, 1600, 1800};

double goertzel(const std::vector<int16_t>& samples, int frequency_hz, int rate_hz) {
  const double coefficient = 2 * std::cos(2 * kPi * frequency_hz / rate_hz);
  double previous = 0, before = 0;
  for (const int16_t sample : samples) {
    const double current = sample + coefficient * previous - before;
    before = previous;
    previous = current;
  }
  return previous * previous + before * before - coefficient * previous * before;
}

}  // namespace

std::vector<uint8_t> TestPicture(uint32_t number, int width, int height) {
  std::vector<uint8_t> picture(size_t(width) * height * 3 / 2, 128);
  uint8_t* luma = picture.data();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) luma[y * width + x] = uint8_t(64 + (x + y) % 64);
  }
  const int block_w = block_width(width), block_h = block_height(width);
  for (int bit = 0; bit < kBits; ++bit) {
    const uint8_t level = (number >> (kBits - 1 - bit)) & 1 ? kWhite : kBlack;
    for (int y = 0; y < block_h; ++y) {
      for (int x = 0; x < block_w; ++x) luma[y * width + bit * block_w + x] = level;
    }
  }
  const int bar = int(number * 4 % uint32_t(width));
  for (int y = block_h * 2; y < height; ++y) {
    for (int x = bar; x < bar + 8 && x < width; ++x) luma[y * width + x] = kWhite;
  }
  return picture;
}

std::optional<uint32_t> PictureNumber(const uint8_t* i420, int width, int height, int sent_width,
                                      int sent_height) {
  // The sender may have scaled the picture, each side to an even size of its own, so the blocks
  // are found by their place in it.
  const double scale_x = double(width) / sent_width;
  const double scale_y = double(height) / sent_height;
  if (width < kBits * 4 || height < 16 || std::abs(scale_x / scale_y - 1) > 0.03) {
    return std::nullopt;
  }
  const int sent_center_y = block_height(sent_width) / 2;
  const int sent_reach = block_width(sent_width) / 4;
  const int center_y = int(sent_center_y * scale_y);
  const int reach = std::max(1, int(sent_reach * scale_x));
  uint32_t number = 0;
  for (int bit = 0; bit < kBits; ++bit) {
    const int center_x = int((bit + 0.5) * block_width(sent_width) * scale_x);
    int sum = 0, count = 0;
    for (int y = std::max(0, center_y - reach / 2); y <= center_y + reach / 2; ++y) {
      for (int x = center_x - reach; x <= center_x + reach; ++x) {
        sum += i420[y * width + x];
        ++count;
      }
    }
    const int mean = sum / count;
    if (mean > 80 && mean < 170) return std::nullopt;  // Not a clear block.
    number = number << 1 | (mean >= 170 ? 1 : 0);
  }
  return number;
}

int ToneOf(uint64_t uid) {
  return kTones[uid % std::size(kTones)];
}

std::vector<int16_t> ToneBlock(int frequency_hz, double& phase) {
  std::vector<int16_t> block(kBlockSamples);
  for (int16_t& sample : block) {
    sample = int16_t(kToneAmplitude * std::sin(phase));
    phase += 2 * kPi * frequency_hz / kRateHz;
  }
  phase = std::fmod(phase, 2 * kPi);
  return block;
}

std::vector<int> ToneMeter::Add(const int16_t* samples, size_t count, int rate_hz) {
  std::vector<int> heard;
  if (rate_hz != kRateHz) return heard;
  window_.insert(window_.end(), samples, samples + count);
  samples_ += count;
  // 100 ms windows: 10 Hz bins, fine enough between the tones.
  const size_t window = kRateHz * kWindowMs / 1000;
  // A sine of amplitude A gives a Goertzel power of (A * window / 2)^2.
  const double least_power = std::pow(kHeardAmplitude * double(window) / 2, 2);
  while (window_.size() >= window) {
    const std::vector<int16_t> part(window_.begin(), window_.begin() + window);
    window_.erase(window_.begin(), window_.begin() + window);
    double energy = 0;
    for (const int16_t sample : part) energy += double(sample) * sample;
    const double window_power = energy * window / 2;  // Parseval: on the Goertzel's scale.
    total_ += window_power;
    for (const int tone : kTones) {
      const double power = goertzel(part, tone, kRateHz);
      power_[tone] += power;
      if (power >= least_power && power >= kHeardShare * window_power) heard.push_back(tone);
    }
  }
  return heard;
}

double ToneMeter::Share(int frequency_hz) const {
  const auto found = power_.find(frequency_hz);
  return found == power_.end() || total_ <= 0 ? 0 : found->second / total_;
}

}  // namespace plax_call
