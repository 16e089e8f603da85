// The time-critical thread of an audio driver, with its start and stop handshakes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "base/thread/thread.h"

namespace plax {

// What one run of a device thread, its owner and its device tell each other. Thread-safe.
class DeviceSignals {
 public:
  enum class Wake { kStop, kReady, kTimeout };

  // The device has samples, or room for some.
  void SetReady() { Raise(ready_); }

  // For the thread itself.
  void SetStarted() { Raise(started_); }
  Wake Wait(std::chrono::milliseconds limit);
  bool stop_requested();

 private:
  friend class DeviceThread;

  void Raise(bool& flag);

  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool started_ = false;
  bool stop_ = false;
  bool ended_ = false;
};

// Its owner serialises all calls. A thread that misses its stop, being stuck in a callback or in
// the device, is left to end by itself, so that the device can be started again meanwhile; its body
// therefore owns the stream that it uses.
class DeviceThread {
 public:
  static constexpr std::chrono::milliseconds kHandshakeLimit{2000};

  // `log_prefix` names the driver.
  DeviceThread(std::string name, std::string log_prefix)
      : name_(std::move(name)), log_prefix_(std::move(log_prefix)) {}
  ~DeviceThread() { Join(); }

  // True once `body` has called SetStarted.
  bool Start(std::shared_ptr<DeviceSignals> signals, std::function<void(DeviceSignals&)> body);
  // False when the thread did not end in time.
  bool Stop();
  // Stops, and waits for every thread however long it takes.
  void Join();

 private:
  struct Run {
    std::shared_ptr<DeviceSignals> signals;
    ubrik::Thread thread;
  };

  const std::string name_;
  const std::string log_prefix_;
  std::list<Run> runs_;  // The last one is current, unless it was told to stop.
};

}  // namespace plax
