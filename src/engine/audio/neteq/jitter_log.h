// Diagnostics of the audio jitter buffers. Silent unless the engine logger's switch is on.
#pragma once

#include "base/engine_log.h"

#define JITTER_LOG(level, ...)                                                            \
  do {                                                                                    \
    if (::plax::engine_logger().admits(::plax::EngineLogLevel::level) &&                  \
        ::plax::engine_logger().enabled())                                                \
      ::plax::engine_log_to_sink({::plax::EngineLogLevel::level, "jitter_log", __LINE__}, \
                                 __VA_ARGS__);                                            \
  } while (false)

namespace plax::neteq {

// Condenses figures that arrive many times a second: one line per window, and only when the
// window's maximum differs from the one logged last.
class PLAX_NeteqLogCtrl {
 public:
  void record_block(int target_delay_ms) { target_delay_.add(target_delay_ms); }
  // `peak_target_packets` is 0 unless delay peaks have been found.
  void record_arrival(int iat_packets, int peak_target_packets) {
    iat_.add(iat_packets);
    peak_target_.add(peak_target_packets);
  }

 private:
  struct Window {
    void add(int value);

    const char* label;
    int length;
    int count = 0;
    int maximum = 0;
    int logged_maximum = 0;
  };

  Window target_delay_{"TargetDelay =", 101};
  Window iat_{"iat_packets =", 51};
  Window peak_target_{"delay_peak_found =", 51};
};

}  // namespace plax::neteq
