#pragma once

#include <chrono>
#include <thread>

namespace plax::test {

// Long enough for a sanitizer build on a busy machine. Only a failing test waits that long.
inline constexpr std::chrono::milliseconds kPatience{30'000};

// Polls `condition` until it holds (true) or the time is up (false).
template <typename Condition>
[[nodiscard]] bool wait_until(Condition condition, std::chrono::milliseconds limit = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace plax::test
