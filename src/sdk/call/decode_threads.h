// The four video decode threads that the members' receivers share. A thread is started when it is
// first chosen and runs until Stop. Thread-safe.
#pragma once

#include <array>
#include <memory>
#include <mutex>

#include "base/thread/framework_thread.h"
#include "base/thread/thread_id.h"

namespace plax {

class DecodeThreadPool {
 public:
  using Loads = std::array<int, thread_id::kVideoDecodeCount>;

  ~DecodeThreadPool() { Stop(); }

  // The id of the least loaded thread, the lower one on a tie; started if need be.
  int Assign(const Loads& loads);
  // Joins every thread.
  void Stop();

 private:
  std::mutex mutex_;
  std::array<std::unique_ptr<WorkThread>, thread_id::kVideoDecodeCount> threads_;
};

}  // namespace plax
