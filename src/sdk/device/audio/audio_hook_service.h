// Starts another program so that its sound can be read. Not thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "media/dsp/pcm.h"
#include "platform/hook/hooked_program.h"

namespace plax {

struct HookedAudio {
  Pcm pcm;  // Interleaved.
  int rate_hz = 0;
  int channels = 0;
  float gain = 1;  // The program's own volume, which `pcm` is yet to be scaled by.
};

class AudioHookService {
 public:
  using Launcher = std::function<std::unique_ptr<hook::HookedProgram>(const std::string& program,
                                                                      int64_t session_id)>;

  explicit AudioHookService(Launcher launch = hook::start_hooked) : launch_(std::move(launch)) {}

  // Ends every running program of the same file name first, so that it starts afresh.
  bool StartHook(const std::string& program);
  // The program runs on.
  void EndHook() { hooked_.reset(); }

  bool running() const { return hooked_ != nullptr; }
  const std::string& program() const { return program_; }

  // What was played since the last call, which may be no samples. Nothing when no hook runs or the
  // program has gone.
  std::optional<HookedAudio> GetHookData();

 private:
  const Launcher launch_;
  std::string program_;
  std::unique_ptr<hook::HookedProgram> hooked_;
};

}  // namespace plax
