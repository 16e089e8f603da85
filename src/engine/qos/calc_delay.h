#pragma once

#include <plax/engine_types.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace plax {

// Measures how long video frames spend in the engine, on their way out and on their way in. It
// remembers the last 100 frames of each layer and of up to 10 senders. Thread-safe; the callbacks
// run without its lock.
class CalcDelay {
 public:
  // `gap_ms` is the time since the stream's previous frame, 0 for its first.
  using SendCallback =
      std::function<void(VideoSimulcastRes, qal::VoMSenderDelay, uint32_t size, int64_t gap_ms)>;
  using ReceiveCallback =
      std::function<void(uint64_t uid, qal::VoMReceiverDelay, uint32_t size, int64_t gap_ms)>;

  CalcDelay(SendCallback on_sent, ReceiveCallback on_received);

  // A frame was handed to the engine at `created_ms`, entered the pacer, and left it.
  void add_send_time_tag(VideoSimulcastRes layer, uint64_t capture_timestamp, int64_t created_ms,
                         uint32_t size);
  void on_frame_paced(VideoSimulcastRes layer, uint64_t capture_timestamp);
  void on_send_frame(VideoSimulcastRes layer, uint64_t capture_timestamp);

  // A frame arrived at `received_ms`, became complete, and was handed on.
  void add_recv_time_tag(uint64_t uid, uint32_t frame_sequence, int64_t received_ms);
  void on_frame_complete(uint64_t uid, uint32_t frame_sequence);
  void on_receive_frame(uint64_t uid, uint32_t frame_sequence, uint32_t size);

 private:
  struct Tag {
    int64_t start_ms = 0;
    int64_t middle_ms = start_ms;  // paced, or complete
    int64_t gap_ms = 0;
    uint32_t size = 0;
  };

  struct Stream {
    Tag& add(uint64_t frame, int64_t start_ms);
    int64_t take_gap_ms();

    std::map<uint64_t, Tag> tags;
    std::optional<int64_t> last_frame_ms;
  };

  template <typename Key>
  static Tag* find(std::map<Key, Stream>& streams, Key key, uint64_t frame);

  const SendCallback on_sent_;
  const ReceiveCallback on_received_;
  std::mutex mutex_;
  std::map<VideoSimulcastRes, Stream> sent_;
  std::map<uint64_t, Stream> received_;
};

}  // namespace plax
