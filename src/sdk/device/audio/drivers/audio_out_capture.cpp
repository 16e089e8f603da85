/*
 * The sound of a playback sink is recorded by polling every 10 ms and passed on packet by packet,
 * without cutting it into blocks. The shared core supplies device and thread, while the path is
 * kept apart under its own mutex.
 */
#include "sdk/device/audio/drivers/audio_out_capture.h"

namespace plax {
namespace {

constexpr std::chrono::milliseconds kPollPeriod{10};

AudioCoreBase::Exit poll(DeviceSignals& signals, pulse::RecordStream& stream,
                         const pulse::StreamFormat& format, const AudioDataCallback& callback) {
  Bytes packet;
  stream.read_packet(packet);  // Played before the start.
  signals.SetStarted();
  // The stream was opened without a ready callback, so a time-out is the normal case here and
  // means it is time to look for packets.
  while (signals.Wait(kPollPeriod) != DeviceSignals::Wake::kStop) {
    // Reading appends, so the buffer is cleared before each packet; otherwise old audio would be
    // delivered again.
    for (packet.clear(); !signals.stop_requested() && stream.read_packet(packet); packet.clear()) {
      callback(pcm_from_bytes(packet), format.rate_hz, format.channels);
    }
  }
  return AudioCoreBase::Exit::kStopped;
}

}  // namespace

bool AudioOutCapture::Start(const std::string& path, AudioDataCallback callback) {
  Stop();
  if (!callback) return false;
  {
    const std::lock_guard lock(mutex_);
    // Kept even when the start fails, and after a stop.
    path_ = path;
  }
  return core_.Start(pulse::Direction::kPlayback, path, [&](pulse::Endpoint& sink, auto) {
    pulse::StreamFormat format = sink.info().format;
    // Only the sample type is forced; rate and channels remain the sink's.
    format.samples = pulse::SampleFormat::kInt16;
    const std::shared_ptr stream = sink.open_record(format, {});
    return AudioCoreBase::OpenedStream{
        stream, [this, stream, format, callback](DeviceSignals& signals) {
          core_.Serve([&] { return poll(signals, *stream, format, callback); });
        }};
  });
}

std::string AudioOutCapture::GetDevicePath() const {
  const std::lock_guard lock(mutex_);
  return path_;
}

}  // namespace plax
