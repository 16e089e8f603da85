/*
 * Gathers time-stamped lines in one string in memory, which a mutex guards, and writes them out
 * together on request.
 */
#include "member_log.h"

#include <time.h>

#include <fstream>

namespace plax_bench {

int64_t now_us() {
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC, &time);
  return int64_t(time.tv_sec) * 1'000'000 + time.tv_nsec / 1000;
}

void MemberLog::Add(const char* what, std::initializer_list<int64_t> numbers) {
  std::string line = what;
  line += ' ';
  line += std::to_string(now_us());
  for (const int64_t number : numbers) {
    line += ' ';
    line += std::to_string(number);
  }
  line += '\n';
  // The stamp is taken before the lock, so lines from competing threads can land slightly out of
  // time order.
  const std::lock_guard lock(mutex_);
  text_ += line;
}

bool MemberLog::Write(const std::string& path) const {
  const std::lock_guard lock(mutex_);
  std::ofstream file(path);
  file << text_;
  return bool(file);
}

}  // namespace plax_bench
