// Loads the optional audio-processing plug-in, "libplax_audio_process.so".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/shared_library.h"
#include "base/singleton.h"

namespace plax_audio {

// The plug-in's exports: `plax_apm_` and the member's name, but `plax_set_path`. They are C
// functions whose result is true on success. Only `create` is required.
struct ApmPlugin {
  using Handle = void*;

  plax::SharedLibrary library;
  // Null when no instance could be made.
  Handle (*create)() = nullptr;
  void (*destroy)(Handle) = nullptr;
  // Both set the instance up for mono blocks of 10 ms; the switches are 0 or 1.
  bool (*init)(Handle, int rate_hz, int aec, int ns, int vad) = nullptr;
  bool (*init_ex)(Handle, int rate_hz, int aec, int ns, int vad, int agc, int dump) = nullptr;
  // Captured audio, in place. `voice` comes in as 1; the time is wall-clock milliseconds.
  bool (*process)(Handle, int16_t* samples, int count, uint8_t* voice, uint32_t time_low,
                  uint32_t time_high) = nullptr;
  // What the speakers play. The time is always 0; the delay counts 10 ms.
  bool (*reverse_stream)(Handle, const int16_t* samples, int count, uint32_t time_low,
                         uint32_t time_high, int delay_blocks) = nullptr;
  // The folder and file-name prefix of PCM dumps.
  void (*set_path)(const wchar_t* path) = nullptr;
};

// Thread-safe.
class PLAXApmLoader : public ubrik::Singleton<PLAXApmLoader> {
 public:
  // Replaces what was loaded. An empty path means the plug-in beside this library.
  bool Load(const std::filesystem::path& path = {});
  // The plug-in's code stays in memory until its last instance has gone.
  void Unload();

  void SetPath(std::string_view dump_path) const;

  // Null when none is loaded.
  std::shared_ptr<const ApmPlugin> plugin() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const ApmPlugin> plugin_;
};

// The loaded plug-in, or null. Does not create the loader.
std::shared_ptr<const ApmPlugin> loaded_apm_plugin();

// The rate of the whole capture and playout path: 48,000 Hz with the plug-in, else 32,000 Hz.
int GetApmSampleRate();

}  // namespace plax_audio
