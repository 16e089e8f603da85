/*
 * Queues network measurements and works through them on one loop thread. add_task() checks the
 * addresses on the caller's thread and posts the task; run_tasks() starts the first one that can
 * start. The tool's result is posted back to on_task_done(), which releases the tool, reports and
 * starts the next. tasks_ and tool_ need no lock because only the loop touches them while it runs.
 */
#include "engine/probe/net_detect_session_thread.h"

#include <utility>

#include "base/call_logged.h"
#include "engine/probe/ping_tools.h"
#include "engine/probe/udp_detect_task.h"

namespace plax {
namespace {

// It has no tool, but callers are told first that its address needs a port.
constexpr int kReservedPortTask = 3;

// This is all that stands between an application's text and ping's command line.
bool has_valid_addresses(const NetDetectInfo& info) {
  if (is_udp_task(info.task_type)) {
    return is_ip_port_text(info.address) && (info.proxy.empty() || is_ip_port_text(info.proxy));
  }
  return is_ip_port_text(info.address) ||
         (info.task_type != kReservedPortTask && is_ip_port_text(info.address + ":0"));
}

void report(const NetDetectTask& task, NetDetectResult result) {
  result.task_id = task.info.task_id;
  if (result.code != PLAX_DETECT_DONE) {
    ELOG(kInfo, "[ND]on error, task_id = %" PRIu64 ", error_code = %d", result.task_id,
         result.code);
  }
  if (task.callback) call_logged("NetDetectTask", [&] { task.callback(std::move(result)); });
}

}  // namespace

NetDetectSessionThread::NetDetectSessionThread(const EngineLogger& log) : log_(log) {
  thread_.start_loop();
}

NetDetectSessionThread::~NetDetectSessionThread() {
  // Stopped before the members go, so that nothing on the loop uses tasks_ or tool_ while they are
  // destroyed.
  thread_.stop();
}

void NetDetectSessionThread::add_task(NetDetectTask task) {
  if (!has_valid_addresses(task.info)) return report(task, {.code = PLAX_DETECT_BAD_ADDRESS});
  // The task is copied into the closure, because the original is still needed to report a refused
  // post.
  const bool queued = thread_.loop().post([this, task] {
    tasks_.push_back(task);
    run_tasks();
  });
  if (!queued) report(task, {.code = PLAX_DETECT_CANNOT_START});
}

void NetDetectSessionThread::run_tasks() {
  // Goes round again only past tasks that could not start. A started one stays at the front, where
  // on_task_done() looks for it.
  while (!tool_ && !tasks_.empty() && thread_.loop().running()) {
    const PLAXNetDetectCode code = handle_task(tasks_.front().info);
    if (code == PLAX_DETECT_DONE) return;
    report(tasks_.front(), {.code = code});
    tasks_.pop_front();
  }
}

// PLAX_DETECT_DONE once the task runs.
PLAXNetDetectCode NetDetectSessionThread::handle_task(const NetDetectInfo& info) {
  ELOG(kInfo, "[ND]handle task, task_id = %" PRIu64 ", task_type = %d", info.task_id,
       info.task_type);
  std::unique_ptr<DetectTool> tool = make_tool(info);
  if (!tool) return PLAX_DETECT_BAD_TYPE;
  // Posted, because a tool cannot be released from inside its own report.
  const bool started = tool->start([this](NetDetectResult result) {
    thread_.loop().post([this, result = std::move(result)] { on_task_done(result); });
  });
  if (!started) return PLAX_DETECT_CANNOT_START;
  // Set in time even if the tool reports at once: the posted on_task_done() cannot run before this
  // loop callback returns. A tool that failed to start is destroyed on return, leaving tool_ empty
  // for the next task.
  tool_ = std::move(tool);
  return PLAX_DETECT_DONE;
}

std::unique_ptr<DetectTool> NetDetectSessionThread::make_tool(const NetDetectInfo& info) {
  if (is_udp_task(info.task_type)) {
    return std::make_unique<UdpDetectTask>(thread_.loop(), info, log_);
  }
  switch (info.task_type) {
    case PLAX_DETECT_PING:
      return std::make_unique<PingTool>(info.address, log_);
    case PLAX_DETECT_TRACEROUTE:
      return std::make_unique<TracerouteTool>(info.address, log_);
    default:
      return nullptr;
  }
}

void NetDetectSessionThread::on_task_done(NetDetectResult result) {
  tool_.reset();
  report(tasks_.front(), std::move(result));
  tasks_.pop_front();
  run_tasks();
}

}  // namespace plax
