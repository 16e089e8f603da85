// What the three PulseAudio drivers share: the device, the choice of its format and the thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/pulse/endpoint.h"
#include "sdk/device/audio/audio_types.h"
#include "sdk/device/audio/drivers/device_thread.h"

namespace plax {

// Thread-safe. A driver declares it as its last member, since its destructor waits for the thread.
class AudioCoreBase {
 public:
  using EndpointFinder =
      std::function<std::unique_ptr<pulse::Endpoint>(pulse::Direction, const std::string& path)>;
  using ThreadBody = std::function<void(DeviceSignals&)>;
  struct OpenedStream {
    std::shared_ptr<const pulse::DeviceStream> stream;  // Tells where it is now.
    ThreadBody serve;
  };
  // Opens a stream that calls `on_ready`, and gives the loop that serves it. Throws pulse::Error.
  using StreamOpener =
      std::function<OpenedStream(pulse::Endpoint& endpoint, std::function<void()> on_ready)>;

  // Why a thread has ended, as the log shows it.
  enum class Exit { kStopped = 2, kTimedOut = 3, kDeviceFailed = 6 };

  // A device that was idle may take seconds to wake up.
  static constexpr std::chrono::milliseconds kWakeUpLimit{3000};

  // `role` is the driver's name in the log.
  AudioCoreBase(AudioObjectType type, const std::string& role, EndpointFinder find);

  // Stops a running thread first.
  bool Start(pulse::Direction direction, const std::string& path, const StreamOpener& open);
  bool Stop();
  bool started() const { return started_; }
  // The device that the stream is on now, which the user or the server may have changed.
  std::string device_path() const;

  // Null while stopped.
  std::shared_ptr<pulse::Endpoint> endpoint() const;

  // The first 16-bit format that the device takes, or else its own when that is float and allowed.
  // Throws pulse::Error when there is none.
  pulse::StreamFormat ChooseFormat(const pulse::Endpoint& endpoint, bool allow_float) const;

  // Runs a stream's loop and logs how it ended.
  Exit Serve(const std::function<Exit()>& loop) const;

  // Begins the log lines of the thread.
  const std::string& io_prefix() const { return io_prefix_; }

 private:
  bool StopLocked();
  void SetEndpoint(std::shared_ptr<pulse::Endpoint> endpoint,
                   std::shared_ptr<const pulse::DeviceStream> stream);
  void LogError(const pulse::Error& error) const;

  const std::string device_prefix_;
  const std::string io_prefix_;
  const EndpointFinder find_;
  std::atomic<bool> started_ = false;

  mutable std::mutex endpoint_mutex_;
  std::shared_ptr<pulse::Endpoint> endpoint_;
  std::shared_ptr<const pulse::DeviceStream> stream_;

  std::mutex control_mutex_;  // Held across a start or a stop.
  DeviceThread thread_;
};

}  // namespace plax
