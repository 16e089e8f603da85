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
  // Stops them all, in the order of their start. This thread itself goes on.
  void StopWorkThreads();

 private:
  std::vector<std::unique_ptr<WorkThread>> workers_;
};

}  // namespace plax
