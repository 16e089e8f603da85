// An open ALSA stream. Internal to this folder.
#pragma once

#include <cstdarg>

// alsa-lib 1.2.8 declares this one outside its extern "C" block, so it would be looked for under a
// C++ name. The first declaration decides the linkage.
extern "C" {
using AlsaLocalErrorHandler = void (*)(const char* file, int line, const char* function, int error,
                                       const char* format, va_list arguments);
AlsaLocalErrorHandler snd_lib_error_set_local(AlsaLocalErrorHandler handler);
}
#include <alsa/asoundlib.h>

#include <memory>
#include <string>

#include "platform/alsa/devices.h"

namespace plax::alsa {

// Keeps ALSA from writing to the host's standard error on this thread, while it lives.
class QuietErrors {
 public:
  QuietErrors();
  ~QuietErrors() { snd_lib_error_set_local(previous_); }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  const snd_local_error_handler_t previous_;
};

// Interleaved 16-bit samples; no call blocks. Not thread-safe.
class PcmHandle {
 public:
  // Null on failure, whose negative errno goes to `error`.
  static std::unique_ptr<PcmHandle> open(const std::string& name, Direction direction,
                                         int* error = nullptr);
  ~PcmHandle();
  PcmHandle(const PcmHandle&) = delete;
  PcmHandle& operator=(const PcmHandle&) = delete;

  snd_pcm_t* get() const { return pcm_; }

  bool supports(int rate_hz, int channels) const;
  // With periods of 10 ms, or as near as the device allows.
  bool configure(int rate_hz, int channels);
  // After an overrun, an underrun or a suspend. False for any other error.
  bool recover(long error);

 private:
  using Parameters = std::unique_ptr<snd_pcm_hw_params_t, decltype(&snd_pcm_hw_params_free)>;

  explicit PcmHandle(snd_pcm_t* pcm) : pcm_(pcm) {}
  // Null when the device does not offer that format.
  Parameters parameters_for(int rate_hz, int channels) const;

  snd_pcm_t* const pcm_;
};

}  // namespace plax::alsa
