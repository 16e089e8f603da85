/*
 * Rations failure reports by the second, with one limiter behind all calls of fec_error.
 */
#include "engine/recovery/fec_log.h"

#include <cstdarg>
#include <cstdio>

#include "base/clock.h"
#include "base/engine_log.h"

namespace plax {

bool FecLogLimiter::admit(int64_t now_s) {
  constexpr int kMaxSkipped = 100;
  const std::lock_guard lock(mutex_);
  // last_s_ stays at the second that opened the window, even when a 101st report is let through.
  // After an opening in second 10, reports of 10 and 11 are rationed, and one in 12 opens a new
  // window.
  if (now_s == last_s_ || now_s == last_s_ + 1) {
    if (++skipped_ <= kMaxSkipped) return false;
    ELOG(kInfo, "There are %d fec log skipped", skipped_);
  } else {
    if (skipped_ > 0) ELOG(kInfo, "May be skipped %d fec log in the last 1 second.", skipped_);
    last_s_ = now_s;
  }
  skipped_ = 0;
  return true;
}

void fec_error(const char* format, ...) {
  static FecLogLimiter limiter;
  if (!limiter.admit(now_ms() / 1000)) return;
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fflush(stderr);
}

}  // namespace plax
