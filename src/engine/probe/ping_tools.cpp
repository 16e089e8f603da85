#include "engine/probe/ping_tools.h"

#include <optional>
#include <utility>

#include "base/clock.h"
#include "base/string_util.h"
#include "engine/probe/ping_output.h"

namespace plax {
namespace {

constexpr char kReplyWaitSeconds[] = "4";
constexpr int kMaxTtl = 30;

NetDetectResult measure_ping(PingCommand& command, const std::string& ip, const EngineLogger& log) {
  const auto output =
      command.run({"-n", "-c", std::to_string(kPingCount), "-W", kReplyWaitSeconds}, ip);
  if (!output) {
    DETECT_LOG(log, kDebug, "[ND][Ping] popen fail!");
    return {.code = PLAX_DETECT_CANNOT_START};
  }

  NetDetectResult result = parse_ping_result(*output);
  DETECT_LOG(log, kDebug, "[ND][Ping]%s",
             result.loss == 100 ? "ip cannot  reach" : "ping successful");
  DETECT_LOG(log, kInfo, "[ND][Ping]raw ping result: %s", output->c_str());
  DETECT_LOG(log, kInfo,
             "[ND][Ping]ping result: rtt_avg = %d, rtt_min = %d, rtt_max = %d, jitter = %d, "
             "loss = %d",
             result.rtt_avg, result.rtt_min, result.rtt_max, result.rtt_mdev, result.loss);
  return result;
}

struct TracerouteHop {
  HopAnswer answer;
  int rtt_ms = 0;
  std::string output;
};

// Ping prints no time for a router's answer, so that is timed here, the start of ping included.
std::optional<TracerouteHop> run_hop(PingCommand& command, const std::string& ip, int ttl,
                                     const EngineLogger& log) {
  TracerouteHop hop;
  const int64_t start_ms = now_ms();
  auto output = command.run({"-n", "-c", "1", "-W", kReplyWaitSeconds, "-t", std::to_string(ttl)},
                            ip, [&](std::string_view line) {
                              if (ping_responder(line))
                                hop.rtt_ms = static_cast<int>(now_ms() - start_ms);
                            });
  if (!output) {
    DETECT_LOG(log, kDebug, "[ND][Traceroute]popen fail!");
    return std::nullopt;
  }

  hop.output = std::move(*output);
  hop.answer = parse_hop_answer(hop.output);
  if (hop.answer.answered && ttl == kMaxTtl) hop.rtt_ms = hop.answer.reply_ms;
  DETECT_LOG(log, kInfo, "[ND][Traceroute]raw ping result: %s", hop.output.c_str());
  DETECT_LOG(log, kDebug, "[ND][Traceroute]ping %s!", hop.answer.answered ? "success" : "fail");
  DETECT_LOG(log, kInfo,
             "[ND][Traceroute]ping result: ttl = %d, ip = %s, rtt = %d, isSuccessful = %d", ttl,
             hop.answer.ip.c_str(), hop.rtt_ms, hop.answer.answered);
  return hop;
}

NetDetectResult trace_route(PingCommand& command, const std::string& ip, const EngineLogger& log) {
  NetDetectResult result;
  bool arrived = false;
  for (int ttl = 1; ttl <= kMaxTtl && !arrived; ++ttl) {
    std::optional<TracerouteHop> hop = run_hop(command, ip, ttl, log);
    arrived = hop && hop->answer.answered && hop->answer.ip == ip;
    // The last hop is measured once more, by ping's own clock.
    if (arrived && ttl < kMaxTtl) hop = run_hop(command, ip, kMaxTtl, log);
    if (!hop) return {.code = PLAX_DETECT_CANNOT_START};

    result.info += ubrik::StringPrintf(
        "ttl = %d,ip = %s,rtt = %d,isSuccessful = %d,expandsinfo =%s", ttl, hop->answer.ip.c_str(),
        hop->rtt_ms, hop->answer.answered, hop->output.c_str());
  }
  return result;
}

}  // namespace

CommandTool::CommandTool(Measurement measure, std::string_view address, const EngineLogger& log)
    : thread_("NetDetectPing",
              [this, measure, ip = std::string(address.substr(0, address.find(':'))), &log] {
                done_(measure(command_, ip, log));
              }) {}

CommandTool::~CommandTool() {
  command_.cancel();
  thread_.join();
}

bool CommandTool::start(NetDetectCallback done) {
  done_ = std::move(done);
  return thread_.start();
}

PingTool::PingTool(std::string_view address, const EngineLogger& log)
    : CommandTool(measure_ping, address, log) {}

TracerouteTool::TracerouteTool(std::string_view address, const EngineLogger& log)
    : CommandTool(trace_route, address, log) {}

}  // namespace plax
