/*
 * Start finds an endpoint, lets the driver open a stream on it, runs the driver's loop on a thread
 * and only then publishes endpoint and stream for other callers. Two mutexes divide the work: one
 * is held across a whole start or stop, the other only while the published pointers are read or
 * swapped, so queries need not wait for a slow device. They are taken in that order. PulseAudio
 * errors are exceptions here; they end as a false result in Start and as an exit code in Serve.
 */
#include "sdk/device/audio/drivers/audio_core_base.h"

#include "sdk/device/audio/audio_log.h"

namespace plax {
namespace {

constexpr int kRatesByPreference[] = {48000, 44100, 32000, 16000, 96000, 8000, 192000};
constexpr int kChannelsByPreference[] = {2, 1, 4};

std::string tag_of(const std::string& role, AudioObjectType type) {
  return role + "<" + std::to_string(static_cast<int>(type)) + ">";
}

}  // namespace

AudioCoreBase::AudioCoreBase(AudioObjectType type, const std::string& role, EndpointFinder find)
    : device_prefix_("[Audio][Device]" + tag_of(role, type)),
      io_prefix_("[Audio][IO]" + tag_of(role, type)),
      find_(std::move(find)),
      thread_("audio " + tag_of(role, type), device_prefix_) {}

bool AudioCoreBase::Start(pulse::Direction direction, const std::string& path,
                          const StreamOpener& open) {
  audio_trace().Write("{0} start ...", device_prefix_);
  const std::lock_guard lock(control_mutex_);
  // From here on the object is stopped, so every failing return below leaves it without an
  // endpoint.
  StopLocked();

  std::shared_ptr<pulse::Endpoint> endpoint = find_(direction, path);
  if (!endpoint) {
    log_error("{0} get device fail!", device_prefix_);
    return false;
  }
  log_info("{0}get device {1}", device_prefix_, endpoint->info().description);
  try {
    const auto signals = std::make_shared<DeviceSignals>();
    // The stream's ready callback and the thread share one signals object. The callback holds its
    // own reference, so a late notification still finds it alive.
    OpenedStream opened = open(*endpoint, [signals] { signals->SetReady(); });
    if (!thread_.Start(signals, std::move(opened.serve))) return false;
    // Reached only once the thread has started; otherwise the opened stream is dropped and
    // started() stays false.
    SetEndpoint(std::move(endpoint), std::move(opened.stream));
  } catch (const pulse::Error& error) {
    LogError(error);
    return false;
  }
  return true;
}

bool AudioCoreBase::Stop() {
  const std::lock_guard lock(control_mutex_);
  return StopLocked();
}

bool AudioCoreBase::StopLocked() {
  const bool in_time = thread_.Stop();
  SetEndpoint(nullptr, nullptr);
  return in_time;
}

void AudioCoreBase::SetEndpoint(std::shared_ptr<pulse::Endpoint> endpoint,
                                std::shared_ptr<const pulse::DeviceStream> stream) {
  const std::lock_guard lock(endpoint_mutex_);
  started_ = endpoint != nullptr;
  // After the swap the parameters hold the old objects. They are released after the lock, so
  // closing a device does not happen under endpoint_mutex_.
  endpoint_.swap(endpoint);
  stream_.swap(stream);
}

std::shared_ptr<pulse::Endpoint> AudioCoreBase::endpoint() const {
  const std::lock_guard lock(endpoint_mutex_);
  return endpoint_;
}

std::string AudioCoreBase::device_path() const {
  std::shared_ptr<const pulse::DeviceStream> stream;
  {
    const std::lock_guard lock(endpoint_mutex_);
    // Copied so that the stream is asked for its device without holding the lock, and stays alive
    // even if a stop runs meanwhile.
    stream = stream_;
  }
  return stream ? stream->device_id() : "";
}

pulse::StreamFormat AudioCoreBase::ChooseFormat(const pulse::Endpoint& endpoint,
                                                bool allow_float) const {
  const auto accepts = [&](const pulse::StreamFormat& format) {
    const bool supported = endpoint.supports(format);
    audio_trace().Write("{0}nChannels={1}, nSamplesPerSec={2}, wFormatTag={3} {4}", device_prefix_,
                        format.channels, format.rate_hz, format.samples,
                        supported ? "is selected" : "is not supported");
    return supported;
  };
  // Rate counts before channels: 48000 Hz mono or with four channels is taken before 44100 Hz
  // stereo.
  for (const int rate_hz : kRatesByPreference) {
    for (const int channels : kChannelsByPreference) {
      if (accepts({rate_hz, channels})) return {rate_hz, channels};
    }
  }
  // Float is the last resort, for a driver that can convert it. Called from a StreamOpener, the
  // throw below makes Start return false.
  const pulse::StreamFormat own = endpoint.info().format;
  if (allow_float && own.samples == pulse::SampleFormat::kFloat32 && accepts(own)) return own;
  throw pulse::Error(0, "no format suggested");
}

// The loop reports a stop or a time-out by its return value. A pulse::Error leaves the preset
// kDeviceFailed in place and does not escape from the thread body.
AudioCoreBase::Exit AudioCoreBase::Serve(const std::function<Exit()>& loop) const {
  Exit exit = Exit::kDeviceFailed;
  try {
    exit = loop();
  } catch (const pulse::Error& error) {
    LogError(error);
  }
  if (exit == Exit::kStopped) {
    log_info("{0}thread is now terminated properly", io_prefix_);
  } else {
    log_error("{0}thread has ended pre-maturely. code:{1}", io_prefix_, exit);
  }
  return exit;
}

void AudioCoreBase::LogError(const pulse::Error& error) const {
  log_error("{0}PulseAudio method failed (error={1}) {2}", device_prefix_, error.code(),
            error.what());
}

}  // namespace plax
