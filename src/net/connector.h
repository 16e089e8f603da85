#pragma once

#include <functional>
#include <optional>

#include "net/event_sock_base.h"
#include "net/timers.h"

namespace Net {

// Makes one TCP connection without blocking, and keeps it until destroyed.
class Connector : public EventSockBase {
 public:
  static constexpr int kFailed = -1;
  // Gets the connected descriptor or kFailed, once, on the loop's thread. It may destroy the
  // connector.
  using ConnectCallback = std::function<void(int descriptor)>;

  Connector(EventLoop& loop, const InetAddress& destination,
            AddressFamily family = AddressFamily::kIpv4);
  ~Connector() override { stop_events(); }

  // Both before `start`. The time-out is 30 s unless set.
  void set_connect_callback(ConnectCallback callback) { on_result_ = std::move(callback); }
  void set_timeout(int64_t timeout_ms) { timeout_ms_ = timeout_ms; }

  // Call once. After false, the callback is not called.
  bool start();

  void handle_event(uint16_t ready_events) override;

 protected:
  // For a protocol that must be spoken before the connection counts as made. It ends by calling
  // `finish`, and falls under the same time-out.
  virtual void on_connected() { finish(descriptor()); }
  virtual void on_readable() {}
  void finish(int result);

  // Waits for a handler under way; for destructors.
  void stop_events();

 private:
  const InetAddress destination_;
  const AddressFamily wanted_family_;
  int64_t timeout_ms_ = 30'000;
  ConnectCallback on_result_;
  std::optional<OnceTimer> timeout_;
};

}  // namespace Net
