// Runs another program on a PulseAudio sink of its own and reads what it plays. Programs that play
// in another way, or name their sink themselves, are not caught.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "platform/pulse/stream_format.h"

namespace plax::hook {

// Not thread-safe. The program outlives it, and then plays on the default speaker.
class HookedProgram {
 public:
  virtual ~HookedProgram() = default;

  // Whole frames played since the last call; none before the program's first sound. Nothing once
  // the program or the server has gone.
  virtual std::optional<Bytes> read(size_t max_bytes) = 0;

  virtual pulse::StreamFormat format() const = 0;
  // What is still to be applied to the samples, in hundredths of a decibel.
  virtual int volume_centi_db() const = 0;
};

// Kills the running programs of the same file name, then starts this one. Null on failure; without
// a sound server nothing has been killed.
std::unique_ptr<HookedProgram> start_hooked(const std::string& program, int64_t session_id);

}  // namespace plax::hook
