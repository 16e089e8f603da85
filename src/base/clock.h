// The engine clock: a monotonic microsecond counter, anchored once to the wall clock. Its readings
// look like time since 1970, but setting the system's time never moves them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace plax {

// Both may be called from any thread.
int64_t now_us();
int64_t now_ms();

// A source of microseconds, for classes that are handed their clock: `Clock clock = now_us`.
using Clock = std::function<int64_t()>;

// Makes the engine clock read `*time_us` in the whole process, for simulations. Null goes back to
// real time. The value must outlive every reader.
void replace_clock(const std::atomic<int64_t>* time_us);

// Moves the real-time engine clock `step_us` further on, for the rest of the process: for tests
// that let time pass at once while everything runs on in real time. Like real time, it never goes
// back.
void skip_clock_ahead(int64_t step_us);

}  // namespace plax
