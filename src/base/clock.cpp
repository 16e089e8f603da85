#include "base/clock.h"

#include <chrono>

namespace plax {
namespace {

std::atomic<const std::atomic<int64_t>*> replacement_us{nullptr};
std::atomic<int64_t> skipped_us{0};

template <typename Source>
int64_t read_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Source::now().time_since_epoch())
      .count();
}

}  // namespace

int64_t now_us() {
  if (const auto* time_us = replacement_us.load(std::memory_order_acquire)) return time_us->load();
  static const int64_t anchor_us =
      read_us<std::chrono::system_clock>() - read_us<std::chrono::steady_clock>();
  return anchor_us + skipped_us.load(std::memory_order_relaxed) +
         read_us<std::chrono::steady_clock>();
}

int64_t now_ms() {
  return now_us() / 1000;
}

void replace_clock(const std::atomic<int64_t>* time_us) {
  replacement_us.store(time_us, std::memory_order_release);
}

void skip_clock_ahead(int64_t step_us) {
  if (step_us > 0) skipped_us.fetch_add(step_us, std::memory_order_relaxed);
}

}  // namespace plax
