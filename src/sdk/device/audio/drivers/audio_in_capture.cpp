/*
 * PulseAudio packets of varying length are collected and cut into whole blocks for the callback.
 * The shared core finds the device and owns the thread, which sleeps until the stream signals data
 * and then reads until nothing is left. Alongside, the amount of audio read is compared with the
 * clock, and the time lost is summed in an atomic that other threads can read or reset.
 */
#include "sdk/device/audio/drivers/audio_in_capture.h"

#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "sdk/device/audio/audio_log.h"
#include "sdk/device/audio/drivers/stream_timing.h"

namespace plax {

bool AudioInCapture::Start(const std::string& path, AudioDataCallback callback) {
  Stop();
  if (!callback) return false;
  // This opener runs inside core_.Start, so capturing by reference is fine. The inner body
  // outlives the call and therefore copies the stream, the format and the callback.
  return core_.Start(pulse::Direction::kCapture, path, [&](pulse::Endpoint& device, auto on_ready) {
    const pulse::StreamFormat format = core_.ChooseFormat(device, /*allow_float=*/false);
    const std::shared_ptr stream = device.open_record(format, std::move(on_ready));
    return AudioCoreBase::OpenedStream{
        stream, [this, stream, format, callback](DeviceSignals& signals) {
          core_.Serve([&] { return Capture(signals, *stream, format, callback); });
        }};
  });
}

bool AudioInCapture::Stop() {
  const bool in_time = core_.Stop();
  ResetLostTime();
  return in_time;
}

bool AudioInCapture::SetVolume(unsigned level) {
  const auto device = core_.endpoint();
  // False while stopped, when no endpoint is published, and for a level out of range.
  return device && level <= kMaxVolume && device->set_volume(double(level) / kMaxVolume);
}

std::optional<unsigned> AudioInCapture::GetVolume() const {
  const auto device = core_.endpoint();
  const std::optional<double> volume = device ? device->volume() : std::nullopt;
  if (!volume) return std::nullopt;
  // PulseAudio allows volumes above 100 %, so 1.5 is reported as the maximum and not beyond it.
  return std::lround(std::min(*volume, 1.0) * kMaxVolume);
}

AudioCoreBase::Exit AudioInCapture::Capture(DeviceSignals& signals, pulse::RecordStream& stream,
                                            const pulse::StreamFormat& format,
                                            const AudioDataCallback& callback) {
  StreamLag lag(StreamLag::Steps::kWhileBehind);
  int64_t read_ms = 0;
  Bytes waiting;
  signals.SetStarted();

  // The server reports a lost device as an error, and a time-out ends the capture for good, so
  // every wait is as patient as the first.
  DeviceSignals::Wake wake;
  while ((wake = signals.Wait(AudioCoreBase::kWakeUpLimit)) == DeviceSignals::Wake::kReady) {
    // One signal may stand for several packets, so all are drained before the next wait. Each is
    // appended to what the last one left over.
    while (!signals.stop_requested() && stream.read_packet(waiting)) {
      if (const int64_t step_ms = lag.Update(now_ms(), read_ms)) {
        const int64_t all_ms = lost_ms_ += step_ms;
        audio_trace().Write("{0} work timeout:{1} all:{2}(time {3}ms)", core_.io_prefix(), step_ms,
                            all_ms, read_ms);
      }
      ByteView rest = waiting;
      // At 48000 Hz stereo a block is 1920 bytes, so 5000 waiting bytes yield two blocks and leave
      // 1160 for the next packet.
      for (; rest.size() >= format.block_bytes(); rest = rest.subspan(format.block_bytes())) {
        const int64_t start_ms = now_ms();
        callback(pcm_from_bytes(rest.first(format.block_bytes())), format.rate_hz, format.channels);
        // A callback slower than the audio it handles makes the capture fall behind; this is only
        // traced, and no block is dropped here.
        if (const int64_t took_ms = now_ms() - start_ms; took_ms > kAudioBlockMs) {
          audio_trace().Write("{0} work timeout:audio process time {1}! error!!!!",
                              core_.io_prefix(), took_ms);
        }
        read_ms += kAudioBlockMs;
      }
      // Done after the loop because rest is a view into waiting, which erasing would invalidate.
      waiting.erase(waiting.begin(), waiting.end() - std::ssize(rest));
    }
  }
  audio_trace().Write("{0} work over, read time {1} ms", core_.io_prefix(), read_ms);
  if (wake == DeviceSignals::Wake::kStop) return AudioCoreBase::Exit::kStopped;
  log_error("{0}capture event timed out", core_.io_prefix());
  return AudioCoreBase::Exit::kTimedOut;
}

}  // namespace plax
