// Failure reports of the FEC layer. A peer can provoke one with every packet, so they are rationed.
#pragma once

#include <cstdint>
#include <mutex>

namespace plax {

// After a report that is admitted, skips those of the same second and the next, except every 101st.
// The engine log is told how many were skipped. Thread-safe.
class FecLogLimiter {
 public:
  bool admit(int64_t now_s);

 private:
  std::mutex mutex_;
  int64_t last_s_ = 0;
  int skipped_ = 0;
};

// Writes to the standard error stream, through one limiter for the whole process.
[[gnu::format(printf, 1, 2)]] void fec_error(const char* format, ...);

}  // namespace plax
