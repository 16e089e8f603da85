/*
 * A thread reads blocks from an ALSA device and passes them to the callback, measuring how far
 * their arrival trails the clock. Start opens the device on the caller's thread, so a missing or
 * refusing device is reported by the return value, and then hands the recording to the capture
 * thread. Start, Stop and the volume calls take turns on one mutex; the capture thread shares only
 * atomics with them. If the device fails, the thread ends but IsStarted stays true until Stop is
 * called.
 */
#include "sdk/device/audio/drivers/audio_capture.h"

#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "base/sdk_log.h"
#include "platform/alsa/capture_level.h"
#include "sdk/device/audio/audio_types.h"

namespace plax {
namespace {

constexpr int kRatesByPreference[] = {48000, 32000, 16000, 96000, 44100, 8000};
constexpr std::chrono::milliseconds kStopCheckPeriod{50};

// Mono at any rate comes before stereo, since only one channel is used.
std::unique_ptr<alsa::Recording> OpenDevice(const alsa::Device& device) {
  std::unique_ptr<alsa::Recording> recording = alsa::Recording::open(device);
  if (!recording) return nullptr;
  for (const int channels : {1, 2}) {
    for (const int rate_hz : kRatesByPreference) {
      if (!recording->supports(rate_hz, channels)) continue;
      log_info("[Audio][Device]audio capture sample_rate : {0}", rate_hz);
      // The first supported combination is final: if it fails to start, no other is tried. A
      // device with 16000 Hz mono and 48000 Hz stereo is opened at 16000 Hz mono.
      return recording->start(rate_hz, channels) ? std::move(recording) : nullptr;
    }
    log_info("[Audio][Device]audio capture channel not {0} channel", channels);
  }
  return nullptr;
}

}  // namespace

bool AudioCapture::Start(const std::string& path, AudioDataCallback callback) {
  const std::lock_guard lock(control_mutex_);
  StopLocked();
  if (!callback) return false;

  const std::vector<alsa::Device> devices = alsa::list_devices(alsa::Direction::kCapture);
  // An empty path takes the first device listed. With an empty list begin() equals end(), so the
  // check below covers that case too.
  const auto device =
      path.empty() ? devices.begin() : std::ranges::find(devices, path, &alsa::Device::id);
  if (device == devices.end()) {
    log_error("[Audio][Device]Can't find audio device");
    return false;
  }
  std::shared_ptr<alsa::Recording> recording = OpenDevice(*device);
  // Without a recording no thread is started. The thread body owns the recording and a copy of the
  // callback, since both must outlive this call.
  started_ = recording &&
             thread_.Start(std::make_shared<DeviceSignals>(),
                           [this, recording = std::move(recording), callback](
                               DeviceSignals& signals) { Capture(signals, *recording, callback); });
  if (!started_) {
    log_error("[Audio][Device]Failed to init audio capture {0}", path);
    return false;
  }
  // Set only after a successful start, so the volume calls and GetDevicePath have no device to
  // work on while stopped.
  device_ = *device;
  log_info("[Audio][Device]start audio capture {0}", device->id);
  return true;
}

bool AudioCapture::Stop() {
  const std::lock_guard lock(control_mutex_);
  return StopLocked();
}

bool AudioCapture::StopLocked() {
  const bool in_time = thread_.Stop();
  if (started_.exchange(false)) log_info("[Audio][Device]audio stop capturing!");
  // The device is forgotten and the lag reset only after the thread has been stopped; the next run
  // then begins with a fresh clock.
  device_.reset();
  ResetLostTime();
  return in_time;
}

std::string AudioCapture::GetDevicePath() const {
  const std::lock_guard lock(control_mutex_);
  return device_ ? device_->id : "";
}

bool AudioCapture::SetVolume(unsigned level) {
  const std::lock_guard lock(control_mutex_);
  // Maps 0 to 255 onto 0.0 to 1.0, so 51 becomes 0.2. GetVolume rounds on the way back: 0.5 is
  // 127.5 and reads as 128.
  return device_ &&
         alsa::set_capture_level(*device_, double(std::min(level, kMaxVolume)) / kMaxVolume);
}

std::optional<unsigned> AudioCapture::GetVolume() const {
  const std::lock_guard lock(control_mutex_);
  const std::optional<double> level = device_ ? alsa::capture_level(*device_) : std::nullopt;
  if (!level) return std::nullopt;
  return std::lround(*level * kMaxVolume);
}

// The due time is a local of the capture thread, so a flag asks that thread to restart it at its
// next block.
void AudioCapture::ResetLostTime() {
  restart_lag_ = true;
  lag_ms_ = 0;
}

void AudioCapture::Capture(DeviceSignals& signals, alsa::Recording& recording,
                           const AudioDataCallback& callback) {
  signals.SetStarted();
  int64_t due_ms = 0;
  while (!signals.stop_requested()) {
    // The wait is limited so that a stop request is noticed within about 50 ms even when no audio
    // arrives. An empty block just goes round again, while a null one ends the thread.
    const auto block = recording.read_block(kStopCheckPeriod);
    if (!block) return log_error("[Audio][IO]audio capture has ended pre-maturely");
    if (block->empty()) continue;
    const int64_t now = now_ms();
    // The first block after a reset defines zero lag. If it comes at 1000 ms, the next is due at
    // 1010: arriving at 1013 it gives a lag of 3, at 1008 a lag of -2. The due time advances by
    // block length and not from the arrival, so delays add up instead of being forgotten.
    if (restart_lag_.exchange(false)) due_ms = now;
    lag_ms_ = now - due_ms;
    due_ms += kAudioBlockMs;
    callback(*block, recording.rate_hz(), recording.channels());
  }
}

}  // namespace plax
