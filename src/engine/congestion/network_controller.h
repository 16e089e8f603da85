#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "engine/congestion/network_types.h"

namespace plax {

enum class ControllerMode { kCall, kLivePush };

// The plug point of congestion control. A controller overrides the operations that mean something
// to it; the defaults are inert, and owners rely on that. Controllers are thread-safe and call
// nothing outside themselves.
class NetworkControllerInterface {
 public:
  virtual ~NetworkControllerInterface() = default;

  virtual NetworkControlUpdate on_network_feedback(const DelayFeedbackResult& feedback) = 0;
  // The mean inter-arrival jitter in ms since the last call; 0 without feedback in between.
  virtual uint32_t pop_average_sample() = 0;

  // Controllers with a window and a pacing rate (BbrSender).
  virtual void on_sent_packet(const SentPacketInfo&) {}
  virtual bool can_send() const { return true; }
  // The same at `now_ms`, with what has left the path since the last packet or feedback.
  virtual bool can_send_at(int64_t /*now_ms*/) const { return can_send(); }
  // The estimate never exceeds `max_bps`.
  virtual void set_initial_bandwidth(uint32_t /*min_bps*/, uint32_t /*max_bps*/) {}
  virtual bool in_slow_start() const { return false; }
  virtual uint32_t get_pacing_rate() const { return 0; }
  virtual uint32_t get_congestion_window() const { return 0; }
  virtual void set_mode(ControllerMode) {}

  // Controllers that follow the delay gradient (Gcc).
  virtual void set_estimated_bitrate(uint32_t /*bps*/, int64_t /*now_ms*/) {}
  virtual void set_min_bitrate(uint32_t /*bps*/) {}
  virtual void reset() {}
  virtual double get_trendline_value() const { return 0; }
  // The queueing delay accumulated since the first feedback, in ms.
  virtual int32_t get_trendline_delay() const { return 0; }
  virtual int32_t get_threshold() const { return 0; }
  virtual UsageState get_usage_state(int64_t /*now_ms*/) const { return {}; }
  virtual std::optional<uint32_t> get_acknowledged_bitrate() const { return std::nullopt; }
  virtual int32_t get_feedback_rtt() const { return 0; }
};

class NetworkControllerFactoryInterface {
 public:
  virtual ~NetworkControllerFactoryInterface() = default;
  virtual std::unique_ptr<NetworkControllerInterface> Create() const = 0;
};

class BbrNetworkControllerFactory final : public NetworkControllerFactoryInterface {
 public:
  std::unique_ptr<NetworkControllerInterface> Create() const override;
};

class GccNetworkControllerFactory final : public NetworkControllerFactoryInterface {
 public:
  std::unique_ptr<NetworkControllerInterface> Create() const override;
};

}  // namespace plax
