// Our upstream loss as the far end of a two-party call sees it: the peer's heartbeats say how many
// of our packets it missed, and those counts against what we sent make a loss in percent, which the
// QoS layer believes when it has no delay feedback of its own.
//
// Not thread-safe: the session thread files the reports and takes the loss once a tick.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/qos/upstream_loss.h"

namespace plax {

// Packets of a running total since the last take, and over how many whole seconds.
class PeriodCount {
 public:
  struct Taken {
    uint64_t packets = 0;
    uint32_t seconds = 1;  // At least 1, and 1 at the first take.
  };

  // `total` never falls; `now_s` is the engine clock in seconds. A clock that has not moved on
  // counts as one second, and the first take counts from 0.
  Taken take(uint64_t total, int64_t now_s);

 private:
  uint64_t last_total_ = 0;
  int64_t last_s_ = 0;
  bool taken_ = false;
};

class UpstreamLossReports {
 public:
  // What we have sent since the start, by medium, in datagrams.
  struct SentTotals {
    uint64_t audio_packets = 0;
    uint64_t video_packets = 0;
  };

  // At each heartbeat of the peer: our packets that it missed in its last period.
  void on_peer_report(uint16_t audio_lost, uint16_t video_lost);

  // Once a tick: the reports since the last tick against what we sent since the last report was
  // used. Where there is no report, or nothing to divide by, the figure of `fallback` stands. In a
  // meeting the relay's keep-alive answers sum up our losses with no count of the answers to divide
  // by, so `fallback` always stands there. Video counts only in a video call, and is 0 otherwise.
  UpstreamLossRates take_upstream_loss(bool meeting, bool video_call, const SentTotals& sent,
                                       int64_t now_s, UpstreamLossRates fallback);

  // Those of a call that has stopped. The periods go on, as the totals do.
  void clear_reports();

 private:
  // The mean lost count of the tick's reports; nothing without any.
  static std::optional<uint32_t> take_mean(std::vector<uint16_t>& reports);
  static uint32_t loss_percent(std::optional<uint32_t> lost, PeriodCount& sent, uint64_t total,
                               int64_t now_s, uint32_t fallback);

  std::vector<uint16_t> peer_audio_;
  std::vector<uint16_t> peer_video_;
  PeriodCount audio_sent_;
  PeriodCount video_sent_;
};

}  // namespace plax
