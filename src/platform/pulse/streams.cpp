/*
 * Turns a PulseAudio stream into a playback or a record stream, with buffers sized in blocks of 10
 * ms. Both classes work out their buffer wishes from the format, connect in the constructor and
 * then reach the raw stream through Stream::use. Sound to play goes straight into the server's
 * queue, and the size the server granted for that queue is the basis for the fill and latency
 * figures. Recorded sound is taken out one fragment at a time and appended to the caller's bytes.
 */
#include "platform/pulse/streams.h"

#include <algorithm>

#include "platform/pulse/stream.h"

namespace plax::pulse {
namespace {

// PulseAudio takes the largest 32-bit value in a buffer attribute as "use your own default".
constexpr uint32_t kServerChooses = UINT32_MAX;
// Four blocks of 10 ms make a target of 40 ms of queued sound.
constexpr uint32_t kPlaybackBufferBlocks = 4;
// At 10 ms a block, up to two seconds of recorded sound may wait to be read.
constexpr uint32_t kMaxRecordBacklogBlocks = 200;

class Playback final : public PlaybackStream {
 public:
  Playback(std::shared_ptr<Connection> connection, const std::string& sink,
           const StreamFormat& format, Endpoint::ReadyCallback on_ready)
      : format_(format),
        stream_(std::move(connection), Direction::kPlayback, sink, std::move(on_ready)) {
    // For 48000 Hz stereo 16-bit sound a block is 480 frames of 4 bytes, 1920 bytes, so tlength
    // asks for 7680. With prebuf at one block, playback begins once a single block is queued.
    const auto block = static_cast<uint32_t>(format.block_bytes());
    const pa_buffer_attr wanted{.maxlength = kServerChooses,
                                .tlength = kPlaybackBufferBlocks * block,
                                .prebuf = block,
                                .minreq = block,
                                .fragsize = kServerChooses};
    // The two timing flags keep the stream clock up to date between server reports; played_frames
    // reads that clock.
    constexpr auto kFlags = static_cast<pa_stream_flags_t>(
        PA_STREAM_EARLY_REQUESTS | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
    stream_.connect("playback", format, [&](pa_stream* stream, const char* device) {
      return pa_stream_connect_playback(stream, device, &wanted, kFlags, nullptr, nullptr);
    });
    // The server may grant other sizes than were asked for, so the figures below use its answer.
    // It is known only once the stream is connected, hence the order.
    granted_ = stream_.use([](pa_stream* stream) { return *pa_stream_get_buffer_attr(stream); });
  }

  std::string device_id() const override { return stream_.device_id(); }
  int buffer_frames() const override { return frames_in(granted_.tlength); }
  int latency_ms() const override { return frames_in(granted_.minreq) * 1000 / format_.rate_hz; }

  // What the server can still take is subtracted from the target: with a target of 1920 frames and
  // 3840 writable bytes of 4-byte frames, 960 are queued. The result stays at zero when the server
  // asks for more than the target.
  int queued_frames() override {
    return std::max(buffer_frames() - frames_in(stream_.use(pa_stream_writable_size)), 0);
  }

  void write(ByteView frames) override {
    stream_.use([&](pa_stream* stream) {
      stream_.check(
          pa_stream_write(stream, frames.data(), frames.size(), nullptr, 0, PA_SEEK_RELATIVE));
    });
  }

  // Converts the stream clock to frames: 1,500,000 µs at 48000 Hz is 72000. There is no answer
  // while the clock cannot be read, as before the first timing report.
  std::optional<int64_t> played_frames() override {
    pa_usec_t time_us = 0;
    if (stream_.use([&](pa_stream* stream) { return pa_stream_get_time(stream, &time_us); }) < 0) {
      return std::nullopt;
    }
    return time_us * format_.rate_hz / PA_USEC_PER_SEC;
  }

 private:
  int frames_in(size_t bytes) const { return static_cast<int>(bytes / format_.frame_bytes()); }

  const StreamFormat format_;
  Stream stream_;
  pa_buffer_attr granted_{};
};

class Record final : public RecordStream {
 public:
  Record(std::shared_ptr<Connection> connection, const std::string& source,
         const StreamFormat& format, Endpoint::ReadyCallback on_ready, bool follows_default_speaker)
      : stream_(std::move(connection), Direction::kCapture, source, std::move(on_ready),
                follows_default_speaker) {
    const auto block = static_cast<uint32_t>(format.block_bytes());
    const pa_buffer_attr wanted{.maxlength = kMaxRecordBacklogBlocks * block,
                                .tlength = kServerChooses,
                                .prebuf = kServerChooses,
                                .minreq = kServerChooses,
                                .fragsize = block};
    stream_.connect("capture", format, [&](pa_stream* stream, const char* device) {
      // ADJUST_LATENCY lets the server tune the source's own latency towards the one-block
      // fragsize.
      return pa_stream_connect_record(stream, device, &wanted, PA_STREAM_ADJUST_LATENCY);
    });
  }

  std::string device_id() const override { return stream_.device_id(); }

  // Appends one fragment to what `out` already holds. False means that nothing was waiting, and
  // then there is no fragment to drop.
  bool read_packet(Bytes& out) override {
    return stream_.use([&](pa_stream* stream) {
      const void* data = nullptr;
      size_t size = 0;
      stream_.check(pa_stream_peek(stream, &data, &size));
      if (size == 0) return false;
      if (const auto* const bytes = static_cast<const uint8_t*>(data)) {
        out.insert(out.end(), bytes, bytes + size);
      } else {
        // A size without data is a hole in the recording. The output grows by the same length, so
        // that later samples keep their place in time.
        out.resize(out.size() + size);
      }
      // Peek does not consume; without the drop the next call would get the same fragment again.
      // The copy has to come first, since the data pointer ends with the drop.
      stream_.check(pa_stream_drop(stream));
      return true;
    });
  }

 private:
  Stream stream_;
};

}  // namespace

pa_sample_spec sample_spec_of(const StreamFormat& format) {
  return {.format = format.samples == SampleFormat::kInt16 ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE,
          .rate = static_cast<uint32_t>(format.rate_hz),
          .channels = static_cast<uint8_t>(format.channels)};
}

std::unique_ptr<PlaybackStream> connect_playback(std::shared_ptr<Connection> connection,
                                                 const std::string& sink,
                                                 const StreamFormat& format,
                                                 Endpoint::ReadyCallback on_ready) {
  return std::make_unique<Playback>(std::move(connection), sink, format, std::move(on_ready));
}

std::unique_ptr<RecordStream> connect_record(std::shared_ptr<Connection> connection,
                                             const std::string& source, const StreamFormat& format,
                                             Endpoint::ReadyCallback on_ready,
                                             bool follows_default_speaker) {
  return std::make_unique<Record>(std::move(connection), source, format, std::move(on_ready),
                                  follows_default_speaker);
}

}  // namespace plax::pulse
