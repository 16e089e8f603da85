#pragma once

#include <cstdint>

namespace plax {

// The periods of a session's timers, in ms. Tests shorten them.
struct SessionTiming {
  // A timer that slows down to save energy; see SessionContext::period_ms().
  struct Period {
    int normal_ms;
    int low_energy_ms;
  };

  // How long the first login waits for the QoS settings and for a SOCKS5 proxy.
  int login_wait_ms = 2000;
  int request_first_retry_ms = 1000;
  int request_retry_ms = 500;
  uint32_t request_retries = 6;
  int refresh_ms = 2000;
  int relay_check_ms = 40'000;

  int echo_ms = 50;
  int echo_heart_ms = 2000;
  int relay_probe_ms = 200;
  Period relay_select{200, 2000};
  Period round_trip{1000, 5000};
  int punch_ms = 200;
  // How long the direct path may bring nothing of the peer before the relay is asked where it sees
  // us: above the gaps in a peer's media, and well below the refresh period that would tell us.
  int quiet_path_ms = 300;
  uint32_t punch_retries = 20;

  int online_check_ms = 35'000;
  int meeting_online_check_ms = 25'000;
  Period net_monitor{1000, 5000};
  Period qos_check{1000, 5000};
  Period nack_list{20, 200};
  int overuse_check_ms = 5000;
  int frame_pull_ms = 10;
};

}  // namespace plax
