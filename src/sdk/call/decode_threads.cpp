#include "sdk/call/decode_threads.h"

#include <string>

namespace plax {

int DecodeThreadPool::Assign(const Loads& loads) {
  size_t chosen = 0;
  for (size_t i = 1; i < loads.size(); ++i) {
    if (loads[i] < loads[chosen]) chosen = i;
  }
  const int id = thread_id::kVideoDecodeFirst + static_cast<int>(chosen);
  // Under the lock, so that two receivers choosing at once cannot make two threads for one slot.
  std::lock_guard lock(mutex_);
  auto& thread = threads_[chosen];
  if (!thread) {
    thread = std::make_unique<WorkThread>(id, "video decode thread " + std::to_string(id));
    thread->StartWithLoop();
  }
  return id;
}

int DecodeThreadPool::AssignNew(int64_t now_ms, const std::function<Loads()>& measure) {
  const std::lock_guard lock(loads_mutex_);
  if (!loads_measured_ms_ || now_ms - *loads_measured_ms_ >= kLoadMeasurePeriodMs ||
      now_ms < *loads_measured_ms_) {
    loads_ = measure();
    loads_measured_ms_ = now_ms;
  }
  const int id = Assign(loads_);
  ++loads_[static_cast<size_t>(id - thread_id::kVideoDecodeFirst)];
  return id;
}

void DecodeThreadPool::Stop() {
  std::array<std::unique_ptr<WorkThread>, thread_id::kVideoDecodeCount> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& thread : threads) {
    if (thread) thread->Stop();
  }
}

}  // namespace plax
