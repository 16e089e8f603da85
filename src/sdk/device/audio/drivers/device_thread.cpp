/*
 * Runs a driver's body on its own thread and lets the owner wait, for a bounded time, until it has
 * started or ended. All sides share one DeviceSignals, whose flags change under its mutex and wake
 * the waiters through changed_. Start appends a run and waits for started_ or ended_; Stop raises
 * stop_ and waits for ended_. A run that ends late stays in runs_ until a later Stop finds it
 * ended or Join clears the list.
 */
#include "sdk/device/audio/drivers/device_thread.h"

#include <utility>

#include "sdk/device/audio/audio_log.h"

namespace plax {

DeviceSignals::Wake DeviceSignals::Wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [this] { return stop_ || ready_; });
  // Stop wins over ready, and stop_ is never lowered, so each later Wait returns kStop at once.
  if (stop_) return Wake::kStop;
  return std::exchange(ready_, false) ? Wake::kReady : Wake::kTimeout;
}

bool DeviceSignals::stop_requested() {
  const std::lock_guard lock(mutex_);
  return stop_;
}

void DeviceSignals::Raise(bool& flag) {
  const std::lock_guard lock(mutex_);
  flag = true;
  changed_.notify_all();
}

bool DeviceThread::Start(std::shared_ptr<DeviceSignals> signals,
                         std::function<void(DeviceSignals&)> body) {
  auto run = [signals, body = std::move(body)]() mutable {
    // The body's stream is closed before the end is announced.
    ubrik::RunGuarded([&] { std::exchange(body, nullptr)(*signals); });
    signals->Raise(signals->ended_);
  };
  runs_.emplace_back().signals = signals;
  if (!runs_.back().thread.Create(name_, ubrik::ThreadPriority::kTimeCritical, std::move(run))) {
    log_error("{0}failed to create the thread", log_prefix_);
    runs_.pop_back();
    return false;
  }

  std::unique_lock lock(signals->mutex_);
  // Waiting for ended_ too lets a body that fails early release the caller at once instead of
  // after 2 s.
  signals->changed_.wait_for(lock, kHandshakeLimit,
                             [&] { return signals->started_ || signals->ended_; });
  const bool started = signals->started_;
  lock.unlock();
  if (started) {
    audio_trace().Write("{0}audio stream has now started...", log_prefix_);
  } else {
    log_error("{0}did not start up properly", log_prefix_);
    signals->Raise(signals->stop_);
  }
  return started;
}

bool DeviceThread::Stop() {
  bool in_time = true;
  // A run that was told to stop before is not waited for again.
  if (!runs_.empty() && !runs_.back().signals->stop_requested()) {
    DeviceSignals& signals = *runs_.back().signals;
    signals.Raise(signals.stop_);
    std::unique_lock lock(signals.mutex_);
    in_time = signals.changed_.wait_for(lock, kHandshakeLimit, [&] { return signals.ended_; });
  }
  if (!in_time) log_error("{0}failed to close down the thread", log_prefix_);
  runs_.remove_if([](const Run& run) {
    const std::lock_guard lock(run.signals->mutex_);
    return run.signals->ended_;
  });
  return in_time;
}

void DeviceThread::Join() {
  Stop();
  runs_.clear();
}

}  // namespace plax
