#pragma once

#include "base/engine_log.h"
#include "engine/probe/net_detect_task.h"

namespace plax {

// One measurement. Destroying a tool ends it, and waits for a report that is under way.
class DetectTool {
 public:
  virtual ~DetectTool() = default;

  // After true, `done` is called once, on the tool's thread; it must not destroy the tool.
  virtual bool start(NetDetectCallback done) = 0;
};

}  // namespace plax

// The tools write to a logger of their own.
#define DETECT_LOG(logger, level, ...) \
  (logger).log({::plax::EngineLogLevel::level, __FILE__, __LINE__}, __VA_ARGS__)
