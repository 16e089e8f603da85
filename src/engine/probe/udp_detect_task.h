#pragma once

#include <cstdint>
#include <vector>

#include "engine/probe/detect_tool.h"
#include "engine/probe/probe_plan.h"
#include "engine/probe/rtt_statistics.h"
#include "net/timers.h"
#include "net/udp_io.h"

namespace plax {

// Measures loss and round trip to one server from the echoes of numbered probes. It belongs to the
// loop's thread, and reports there.
class UdpDetectTask final : public DetectTool {
 public:
  // The addresses in `info` must be valid, and its type that of a UDP task.
  UdpDetectTask(Net::EventLoop& loop, const NetDetectInfo& info, const EngineLogger& log);

  bool start(NetDetectCallback done) override;

 private:
  void on_send_tick();
  void send_udp_packet();
  void on_datagram(const Net::InetAddress& sender, ByteView datagram);
  int loss_percent() const;
  void report_result();

  const EngineLogger& log_;
  const NetDetectInfo info_;
  const ProbePlan plan_;
  const Net::InetAddress server_;
  const Net::InetAddress next_hop_;  // The proxy, or else the server.
  const uint64_t detect_id_;
  NetDetectCallback done_;

  std::vector<bool> echoed_;  // One for each probe sent, by its number.
  int echo_count_ = 0;
  RttStatistics rtt_;
  int sent_bytes_ = 0;
  int received_bytes_ = 0;

  Net::UdpIO socket_;
  Net::FixedTimer send_timer_;
  Net::OnceTimer end_timer_;
};

}  // namespace plax
