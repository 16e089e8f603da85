// The buffer level in packets (Q8), smoothed so that one burst does not set off time stretching.
#pragma once

#include <algorithm>
#include <cstdint>

namespace plax::neteq {

class PLAX_BufferLevelFilter {
 public:
  void Reset() { *this = {}; }

  // The deeper the buffer is meant to be, the slower the filter.
  void SetTargetBufferLevel(int packets) {
    memory_q8_ = packets <= 1 ? 251 : packets <= 3 ? 252 : packets <= 7 ? 253 : 254;
  }

  // `removed_samples` is what time stretching just took out (negative: put in). It applies at once,
  // or the lagging level would ask for the same correction again.
  void Update(int packets, int64_t removed_samples, int packet_samples) {
    level_q8_ = ((memory_q8_ * level_q8_) >> 8) + (256 - memory_q8_) * packets;
    if (packet_samples > 0) {
      level_q8_ = static_cast<int>(
          std::max<int64_t>(level_q8_ - removed_samples * 256 / packet_samples, 0));
    }
  }

  int FilteredCurrentLevel() const { return level_q8_; }

 private:
  int memory_q8_ = 253;
  int level_q8_ = 0;
};

}  // namespace plax::neteq
