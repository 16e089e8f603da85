// Durations and the wall clock of the SDK layer. The engine's monotonic clock is in base/clock.h.
#pragma once

#include <chrono>
#include <cstdint>

namespace ubrik {

// A delay in microseconds. Standard durations convert to it: `PostDelayedTask(id, task, 200ms)`.
class TimeDelta : public std::chrono::microseconds {
 public:
  constexpr TimeDelta() : std::chrono::microseconds(0) {}
  template <typename Rep, typename Period>
  constexpr TimeDelta(std::chrono::duration<Rep, Period> delay)
      : std::chrono::microseconds(delay) {}

  static constexpr TimeDelta FromMilliseconds(int64_t ms) { return std::chrono::milliseconds(ms); }
  static constexpr TimeDelta FromSeconds(int64_t seconds) { return std::chrono::seconds(seconds); }
  static constexpr TimeDelta FromMinutes(int64_t minutes) { return std::chrono::minutes(minutes); }
};

struct LocalTime {
  int year = 0;
  int month = 0;        // 1 to 12
  int day_of_week = 0;  // 0 is Sunday
  int day_of_month = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// A point of the wall clock, in microseconds since 1601-01-01 UTC.
class Time {
 public:
  static constexpr int64_t kUnixEpochUs = 11'644'473'600'000'000;

  explicit constexpr Time(int64_t us) : us_(us) {}
  static Time Now();

  // All zero for a negative time.
  LocalTime ToLocalTimeStruct() const;

 private:
  int64_t us_;
};

}  // namespace ubrik

namespace plax {

// Wall-clock milliseconds since 1970, for time stamps. It jumps when the system's clock is set.
int64_t time_ms_ftime();

}  // namespace plax
