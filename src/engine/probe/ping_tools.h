// The two tools that run the system's ping.
#pragma once

#include <string>
#include <string_view>

#include "base/engine_thread.h"
#include "engine/probe/detect_tool.h"
#include "engine/probe/ping_command.h"

namespace plax {

// Runs a measurement that blocks on ping, on a thread of its own, and reports there. Destroying it
// ends and reaps the ping under way.
class CommandTool : public DetectTool {
 public:
  ~CommandTool() override;

  bool start(NetDetectCallback done) override;

 protected:
  using Measurement = NetDetectResult (*)(PingCommand&, const std::string& ip, const EngineLogger&);

  // `address` goes onto the command line, so it must have been checked. Its port is dropped.
  CommandTool(Measurement measure, std::string_view address, const EngineLogger& log);

 private:
  PingCommand command_;
  NetDetectCallback done_;
  BASE::Thread thread_;
};

// Loss and round trip of ten pings.
class PingTool final : public CommandTool {
 public:
  PingTool(std::string_view address, const EngineLogger& log);
};

// The route to an address as text, from single pings with a growing time to live.
class TracerouteTool final : public CommandTool {
 public:
  TracerouteTool(std::string_view address, const EngineLogger& log);
};

}  // namespace plax
