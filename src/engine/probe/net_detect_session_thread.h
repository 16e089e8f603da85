#pragma once

#include <deque>
#include <memory>

#include "engine/probe/detect_tool.h"
#include "net/event_loop_thread.h"

namespace plax {

// Runs detection tasks on its own thread, one at a time so that they do not disturb each other.
// Destroying it ends the running task and drops the waiting ones, without a report.
class NetDetectSessionThread {
 public:
  // The tools write to `log`. Throws std::system_error when the process is out of descriptors.
  explicit NetDetectSessionThread(const EngineLogger& log);
  ~NetDetectSessionThread();

  // From any thread, callbacks included. The task's callback is called once: right here when the
  // task cannot be queued, else on the session's thread.
  void add_task(NetDetectTask task);

 private:
  void run_tasks();
  PLAXNetDetectCode handle_task(const NetDetectInfo& info);
  std::unique_ptr<DetectTool> make_tool(const NetDetectInfo& info);
  void on_task_done(NetDetectResult result);

  const EngineLogger& log_;
  BASE::EventLoopThread thread_{"NetDetectSessionThread"};

  // These belong to the thread. While there is a tool, it works on the first task.
  std::deque<NetDetectTask> tasks_;
  std::unique_ptr<DetectTool> tool_;
};

}  // namespace plax
