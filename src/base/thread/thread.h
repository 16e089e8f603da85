#pragma once

#include <functional>
#include <string>
#include <thread>

namespace ubrik {

enum class ThreadPriority { kDefault, kLowest, kBelowNormal, kHighest, kTimeCritical };

// Best effort: raising the priority needs a privilege, and a refusal is ignored.
void SetCurrentThreadPriority(ThreadPriority priority);

// A named system thread, joined at the latest by the destructor. Its owner serialises all calls.
class Thread {
 public:
  Thread() = default;
  Thread(Thread&&) = default;
  ~Thread();

  // False when one is running already, or the system refuses. `body` must own what it uses if it
  // may destroy this object: the thread cannot wait for itself, and then ends on its own.
  bool Create(std::string name, ThreadPriority priority, std::function<void()> body);
  // Does nothing on the thread itself.
  void Join();
  bool IsCurrent() const { return thread_.get_id() == std::this_thread::get_id(); }

 private:
  std::thread thread_;
};

// Runs `work`, and logs an exception instead of letting it end the host process.
void RunGuarded(const std::function<void()>& work);

}  // namespace ubrik
