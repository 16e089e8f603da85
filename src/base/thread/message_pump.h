#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace ubrik {

using TickClock = std::chrono::steady_clock;
using TickTime = TickClock::time_point;

// Drives a message loop: asks it for work and sleeps while there is none. Everything but WakeUp()
// belongs to the loop's thread.
class MessagePump {
 public:
  // Each operation runs at most one task and says whether it did.
  class Delegate {
   public:
    virtual bool RunImmediateWork() = 0;
    // Also tells when the next delayed task is due.
    virtual bool RunDueDelayedWork(std::optional<TickTime>& next_due) = 0;
    virtual bool RunIdleWork() = 0;

   protected:
    ~Delegate() = default;
  };

  virtual ~MessagePump() = default;

  // Returns after Quit(). May be nested, and run again.
  void Run(Delegate& delegate);
  void Quit() { should_quit_ = true; }
  // A task is ready.
  virtual void WakeUp() = 0;

 protected:
  // Handles one event of the pump's own source without blocking; false when there was none.
  virtual bool PollEvent() { return false; }
  virtual void WaitForWork(std::optional<TickTime> deadline) = 0;

 private:
  bool should_quit_ = false;
};

// The pump of a thread that does nothing but run tasks.
class DefaultMessagePump final : public MessagePump {
 public:
  void WakeUp() override;

 private:
  void WaitForWork(std::optional<TickTime> deadline) override;

  std::mutex mutex_;
  std::condition_variable woken_;
  bool wake_pending_ = false;
};

}  // namespace ubrik
