// A model of a bad network path. It does no I/O: it only says when a datagram arrives, if at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>

namespace plax::service {

struct Impairment {
  double loss_percent = 0;
  // When above 0, datagrams are lost in outages of this length, which lose every one of them and
  // take `loss_percent` of the time; otherwise each is lost on its own.
  int burst_ms = 0;
  int delay_ms = 0;
  int jitter_ms = 0;           // Up to this much more delay, evenly spread. The order is kept.
  double reorder_percent = 0;  // Datagrams held back by kReorderDelayMs, for others to overtake.
  int rate_kbps = 0;           // Of UDP payload; 0 for no limit.
  int queue_ms = 300;          // What would wait longer than this for the rate limit is dropped.
};

struct LinkSettings {
  static LinkSettings both_ways(const Impairment& impairment) { return {impairment, impairment}; }

  Impairment up;    // Towards the service.
  Impairment down;  // Towards the client.
};

struct Traffic {
  uint64_t datagrams = 0;  // Offered to the link, the dropped ones included.
  uint64_t bytes = 0;
  uint64_t dropped = 0;
};

// One direction. The same seed, settings and datagrams, at the same times, give the same fates.
class ImpairedLink {
 public:
  static constexpr int kReorderDelayMs = 30;

  explicit ImpairedLink(uint64_t seed) : random_(seed), outages_(~seed) {}

  // Outages start over, with a gap before the first.
  void set(const Impairment& impairment) {
    impairment_ = impairment;
    outage_start_us_.reset();
  }
  std::optional<int64_t> arrival_us(size_t bytes, int64_t now_us);
  const Traffic& traffic() const { return traffic_; }

 private:
  double draw();
  bool in_outage(int64_t now_us);

  Impairment impairment_;
  std::mt19937_64 random_;
  std::mt19937_64 outages_;  // Apart, so that they leave the datagrams' own draws as they were.
  std::optional<int64_t> outage_start_us_;  // Of the current or the next outage.
  int64_t busy_until_us_ = 0;
  int64_t last_arrival_us_ = 0;
  Traffic traffic_;
};

struct DuplexLink {
  DuplexLink(uint64_t seed, const LinkSettings& settings) : up(2 * seed), down(2 * seed + 1) {
    set(settings);
  }

  void set(const LinkSettings& settings) {
    up.set(settings.up);
    down.set(settings.down);
  }

  ImpairedLink up;
  ImpairedLink down;
};

}  // namespace plax::service
