#include "sdk/device/audio/audio_hook_service.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "base/sdk_log.h"
#include "base/time_util.h"
#include "platform/hook/processes.h"

namespace plax {
namespace {

constexpr size_t kMaxReadBytes = 200'000;
constexpr int kSilentBelowCentiDb = -5000;

float gain_of(int volume_centi_db) {
  if (volume_centi_db >= 0) return 1;
  if (volume_centi_db < kSilentBelowCentiDb) return 0;
  return static_cast<float>(std::pow(10.0, volume_centi_db / 2000.0));
}

Pcm pcm_from_floats(ByteView bytes) {
  Pcm pcm(bytes.size() / sizeof(float));
  for (size_t i = 0; i < pcm.size(); ++i) {
    float sample = 0;
    std::memcpy(&sample, &bytes[i * sizeof sample], sizeof sample);
    if (!std::isnan(sample))
      pcm[i] = static_cast<int16_t>(std::clamp(sample, -1.f, 1.f) * INT16_MAX);
  }
  return pcm;
}

}  // namespace

bool AudioHookService::StartHook(const std::string& program) {
  EndHook();
  std::error_code ignored;
  if (const auto file = std::filesystem::status(program, ignored);
      !exists(file) || is_directory(file)) {
    log_error("[Audio][Device]hook file path isnot exist {0}", program);
    return false;
  }
  if (!hook::is_native_executable(program)) {
    log_error("[Audio][Device]hook file path isnot exe {0}", program);
    return false;
  }

  log_info("[Audio][Device]hook Inject Start.");
  hooked_ = launch_(program, time_ms_ftime());
  log_info("[Audio][Device]hook Inject End. Result:{0}.", running());
  if (!hooked_) return false;
  log_info("hook init end");
  program_ = program;
  return true;
}

std::optional<HookedAudio> AudioHookService::GetHookData() {
  const std::optional<Bytes> bytes = hooked_ ? hooked_->read(kMaxReadBytes) : std::nullopt;
  if (!bytes) return std::nullopt;
  const pulse::StreamFormat format = hooked_->format();
  const bool floats = format.samples == pulse::SampleFormat::kFloat32;
  return HookedAudio{.pcm = floats ? pcm_from_floats(*bytes) : pcm_from_bytes(*bytes),
                     .rate_hz = format.rate_hz,
                     .channels = format.channels,
                     .gain = gain_of(hooked_->volume_centi_db())};
}

}  // namespace plax
