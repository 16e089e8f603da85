// Waiting for a work thread to have run what was queued on it, so that a test can tell that
// something did not happen without waiting for a fixed time.
#pragma once

#include <future>

#include "base/thread/post_task.h"

namespace plax::test {

// True when everything that was queued on the thread numbered `thread` before the call has run;
// false when no thread holds the number.
[[nodiscard]] inline bool drain(int thread) {
  std::promise<void> drained;
  if (!ubrik::PostTask(thread, [&] { drained.set_value(); })) return false;
  drained.get_future().wait();
  return true;
}

}  // namespace plax::test
