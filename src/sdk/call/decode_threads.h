// The four video decode threads that the members' receivers share. A thread is started when it is
// first chosen and runs until Stop. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/thread/framework_thread.h"
#include "base/thread/thread_id.h"

namespace plax {

class DecodeThreadPool {
 public:
  using Loads = std::array<int, thread_id::kVideoDecodeCount>;

  ~DecodeThreadPool() { Stop(); }

  // The loads that a new receiver is placed by are measured at most this often; a meeting's joins
  // come far faster, and a walk over every member for each would grow with the square of them.
  static constexpr int64_t kLoadMeasurePeriodMs = 1000;

  // The id of the least loaded thread, the lower one on a tie; started if need be.
  int Assign(const Loads& loads);
  // The same for a receiver that has not decoded yet, whose load is 1. The loads are those that
  // `measure` gave within the last period, with 1 for each receiver placed since.
  int AssignNew(int64_t now_ms, const std::function<Loads()>& measure);
  // Joins every thread.
  void Stop();

 private:
  std::mutex mutex_;
  std::array<std::unique_ptr<WorkThread>, thread_id::kVideoDecodeCount> threads_;
  std::mutex loads_mutex_;  // Guards the two below; taken before `mutex_`.
  Loads loads_{};
  std::optional<int64_t> loads_measured_ms_;
};

}  // namespace plax
