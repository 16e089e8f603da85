// Holds the lines that a pushed list writes for each of its entries. A member decides how long its
// lists are and how often they come, so a flood of long lists would otherwise write a line per
// entry, each opening and closing the log. One object serves one kind of line: every entry of a
// short list is written, as long as such lists come no more often than `LogThrottle` admits; of a
// longer list only the first few are, and the rest are counted and told in one line. Not
// thread-safe: the owner's lock or thread guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/log_throttle.h"

namespace plax {

class ListLog {
 public:
  // More than an honest list holds: a member subscribes at most the three layers of each of a
  // client's few sources.
  static constexpr size_t kEntriesPerList = 8;

  // A list of `entries` arrives at `now_ms`; `admit` then says, entry by entry, which are written.
  void start_list(size_t entries, int64_t now_ms) {
    list_admitted_ = entries > 0 && throttle_.admit(now_ms);
    written_ = 0;
  }

  // Whether the next entry of the list is written; one that is not is counted as held back.
  bool admit() {
    if (list_admitted_ && written_ < kEntriesPerList) {
      ++written_;
      return true;
    }
    ++held_back_;
    return false;
  }

  // Once the list is done: the entries held back since the count was last taken, if this list was
  // admitted. The caller writes a count that is not 0 in a line of its own.
  uint64_t take_held_back() { return list_admitted_ ? std::exchange(held_back_, 0) : 0; }

 private:
  LogThrottle throttle_;
  bool list_admitted_ = false;
  size_t written_ = 0;
  uint64_t held_back_ = 0;
};

}  // namespace plax
