#include "base/time_util.h"

#include <ctime>

namespace {

template <typename Unit>
int64_t since_1970() {
  return std::chrono::floor<Unit>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

namespace ubrik {

Time Time::Now() {
  return Time(kUnixEpochUs + since_1970<std::chrono::microseconds>());
}

LocalTime Time::ToLocalTimeStruct() const {
  const std::time_t seconds = us_ / 1'000'000 - kUnixEpochUs / 1'000'000;
  std::tm local{};
  if (us_ < 0 || !localtime_r(&seconds, &local)) return {};
  return {.year = local.tm_year + 1900,
          .month = local.tm_mon + 1,
          .day_of_week = local.tm_wday,
          .day_of_month = local.tm_mday,
          .hour = local.tm_hour,
          .minute = local.tm_min,
          .second = local.tm_sec,
          .millisecond = static_cast<int>(us_ / 1000 % 1000)};
}

}  // namespace ubrik

int64_t plax::time_ms_ftime() {
  return since_1970<std::chrono::milliseconds>();
}
