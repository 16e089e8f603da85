// What one member of a benchmark call saw and did, each line stamped with the monotonic clock in
// microseconds, which all processes on the machine share. Written once, when the member leaves, so
// that writing costs nothing during the call. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace plax_bench {

int64_t now_us();

class MemberLog {
 public:
  // One line: `what` and its numbers, after the time.
  void Add(const char* what, std::initializer_list<int64_t> numbers);
  bool Write(const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

}  // namespace plax_bench
