#pragma once

#include <memory>
#include <vector>

#include "base/thread/framework_thread.h"

namespace plax {

// The call manager's thread, which also owns the other work threads of a call. One thread starts
// and stops them all.
class MainThread : public WorkThread {
 public:
  MainThread();
  ~MainThread() override;

  // Starts those of the encode, video data, voip client, link and mp4 threads that do not run.
  void CreateWorkThreads();
  // Stops one of them, for an owner that needs a particular order.
  void StopWorkThread(int identifier);
  // Stops them all, in the order of their start. This thread itself goes on.
  void StopWorkThreads();

 private:
  struct Worker {
    int identifier;
    std::unique_ptr<WorkThread> thread;
  };
  std::vector<Worker> workers_;
};

}  // namespace plax
