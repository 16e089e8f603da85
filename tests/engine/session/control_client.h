// A session whose media half only takes notes, for tests of login, keep-alive and choice of path.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/session/session_thread.h"
#include "service/service.h"
#include "support/wait.h"

namespace plax::test {

inline constexpr uint64_t kChannelId = 1001;

// Short periods, but no time-out that a busy machine could run into.
SessionTiming brisk_timing();
// One relay per address.
SessionConfig control_config(uint64_t uid, const std::vector<Net::InetAddress>& relays);

class ControlClient {
 public:
  // Starts the session and asks it to log in.
  explicit ControlClient(SessionConfig config, const SessionTiming& timing = brisk_timing(),
                         const std::function<void(SessionThreadPLAX&)>& prepare = give_qos_params);

  static void give_qos_params(SessionThreadPLAX& session);

  // Callbacks and calls to the media half, as texts such as "login 200" or "join 7".
  std::vector<std::string> events() const;
  size_t count(const std::string& event) const;
  [[nodiscard]] bool await(const std::string& event, size_t times = 1) const;
  LoginResInfo last_login() const;
  ConnectInfo last_connect() const;

  // An audio packet, which the other side notes as "audio from <uid>".
  void send_audio();
  void monitor_tick(int p2p_srtt8);

  SessionThreadPLAX& session() { return session_; }
  Net::InetAddress address() {
    return {"127.0.0.1", session_.route().socket().local_address().port()};
  }
  Net::InetAddress notify_address() const { return {"127.0.0.1", notify_port_}; }

  // Runs on the session thread after each event is noted.
  void set_reaction(std::function<void(const std::string& event)> reaction);

 private:
  class Media;

  SessionCallbacks callbacks();
  void note(const std::string& event);

  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  LoginResInfo last_login_;
  ConnectInfo last_connect_;
  std::function<void(const std::string&)> reaction_;
  std::atomic<uint16_t> notify_port_ = 0;
  std::function<void(int)> on_monitor_tick_;
  SessionThreadPLAX session_;
};

}  // namespace plax::test
