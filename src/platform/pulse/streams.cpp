#include "platform/pulse/streams.h"

#include <algorithm>
#include <mutex>

namespace plax::pulse {
namespace {

constexpr uint32_t kServerChooses = UINT32_MAX;
constexpr uint32_t kPlaybackBufferBlocks = 4;
constexpr uint32_t kMaxRecordBacklogBlocks = 200;

// Owns a stream of either direction.
class Stream {
 public:
  Stream(std::shared_ptr<Connection> connection, Endpoint::ReadyCallback on_ready)
      : connection_(std::move(connection)), on_ready_(std::move(on_ready)) {}

  ~Stream() {
    if (!stream_) return;
    const std::lock_guard lock(*connection_);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  // `start` connects the new stream to its device.
  void connect(const char* name, const StreamFormat& format,
               const std::function<int(pa_stream*)>& start) {
    const std::lock_guard lock(*connection_);
    const pa_sample_spec spec = sample_spec_of(format);
    pa_channel_map channels;
    stream_ =
        pa_stream_new(connection_->context(), name, &spec,
                      pa_channel_map_init_extend(&channels, spec.channels, PA_CHANNEL_MAP_WAVEEX));
    if (!stream_) connection_->throw_last_error();
    pa_stream_set_state_callback(stream_, on_state, this);
    pa_stream_set_write_callback(stream_, on_data, this);
    pa_stream_set_read_callback(stream_, on_data, this);
    check(start(stream_));
    connection_->wait_until([this] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; });
    require_ready();
  }

  // Runs `action` on the stream under the lock, unless the stream has failed.
  template <typename Action>
  auto use(Action action) const {
    const std::lock_guard lock(*connection_);
    require_ready();
    return action(stream_);
  }

  void check(int result) const {
    if (result < 0) connection_->throw_last_error();
  }

 private:
  void require_ready() const {
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) connection_->throw_last_error();
  }

  static void on_state(pa_stream* stream, void* self) {
    static_cast<Stream*>(self)->connection_->wake();
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) on_data(stream, 0, self);
  }

  static void on_data(pa_stream*, size_t, void* self) {
    if (const auto& on_ready = static_cast<Stream*>(self)->on_ready_) on_ready();
  }

  const std::shared_ptr<Connection> connection_;
  const Endpoint::ReadyCallback on_ready_;
  pa_stream* stream_ = nullptr;
};

class Playback final : public PlaybackStream {
 public:
  Playback(std::shared_ptr<Connection> connection, const std::string& sink,
           const StreamFormat& format, Endpoint::ReadyCallback on_ready)
      : format_(format), stream_(std::move(connection), std::move(on_ready)) {
    const auto block = static_cast<uint32_t>(format.block_bytes());
    const pa_buffer_attr wanted{.maxlength = kServerChooses,
                                .tlength = kPlaybackBufferBlocks * block,
                                .prebuf = block,
                                .minreq = block,
                                .fragsize = kServerChooses};
    constexpr auto kFlags =
        static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_EARLY_REQUESTS |
                                       PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
    stream_.connect("playback", format, [&](pa_stream* stream) {
      return pa_stream_connect_playback(stream, sink.c_str(), &wanted, kFlags, nullptr, nullptr);
    });
    granted_ = stream_.use([](pa_stream* stream) { return *pa_stream_get_buffer_attr(stream); });
  }

  int buffer_frames() const override { return frames_in(granted_.tlength); }
  int latency_ms() const override { return frames_in(granted_.minreq) * 1000 / format_.rate_hz; }

  int queued_frames() override {
    return std::max(buffer_frames() - frames_in(stream_.use(pa_stream_writable_size)), 0);
  }

  void write(ByteView frames) override {
    stream_.use([&](pa_stream* stream) {
      stream_.check(
          pa_stream_write(stream, frames.data(), frames.size(), nullptr, 0, PA_SEEK_RELATIVE));
    });
  }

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
         const StreamFormat& format, Endpoint::ReadyCallback on_ready)
      : stream_(std::move(connection), std::move(on_ready)) {
    const auto block = static_cast<uint32_t>(format.block_bytes());
    const pa_buffer_attr wanted{.maxlength = kMaxRecordBacklogBlocks * block,
                                .tlength = kServerChooses,
                                .prebuf = kServerChooses,
                                .minreq = kServerChooses,
                                .fragsize = block};
    constexpr auto kFlags =
        static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
    stream_.connect("capture", format, [&](pa_stream* stream) {
      return pa_stream_connect_record(stream, source.c_str(), &wanted, kFlags);
    });
  }

  bool read_packet(Bytes& out) override {
    return stream_.use([&](pa_stream* stream) {
      const void* data = nullptr;
      size_t size = 0;
      stream_.check(pa_stream_peek(stream, &data, &size));
      if (size == 0) return false;
      if (const auto* const bytes = static_cast<const uint8_t*>(data)) {
        out.insert(out.end(), bytes, bytes + size);
      } else {
        out.resize(out.size() + size);
      }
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
                                             Endpoint::ReadyCallback on_ready) {
  return std::make_unique<Record>(std::move(connection), source, format, std::move(on_ready));
}

}  // namespace plax::pulse
