#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace BASE {

// A named thread that is joined when the object goes. An exception that leaves the body is logged
// and ends this thread only. Thread-safe.
class Thread {
 public:
  Thread(std::string name, std::function<void()> body);
  // Destroyed by its own body, it lets the thread run out, since a thread cannot join itself.
  ~Thread();

  // False when it was started before and not joined, or the system has no thread to give.
  bool start();
  // Does nothing when the thread is not started, or is the calling one.
  void join();

  bool is_current() const { return id_ == std::this_thread::get_id(); }
  const std::string& name() const { return name_; }

 private:
  const std::string name_;
  const std::function<void()> body_;
  std::atomic<std::thread::id> id_;
  std::mutex mutex_;  // guards thread_
  std::thread thread_;
};

}  // namespace BASE
