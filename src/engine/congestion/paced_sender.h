#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/engine_thread.h"
#include "engine/congestion/interval_budget.h"
#include "engine/congestion/packet_queue.h"

namespace plax {

// The bytes waiting in each of the pacer's queues.
struct PacerBacklog {
  uint64_t audio_rtx = 0;
  uint64_t audio = 0;
  uint64_t video_rtx = 0;  // NACKs wait here too
  uint64_t video = 0;

  uint64_t total() const { return audio_rtx + audio + video_rtx + video; }
};

// How long `bytes` take to send at `bps`; 0 while no rate is known.
int32_t backlog_ms(uint64_t bytes, uint32_t bps);

// Smooths a session's outgoing traffic. Packets wait in four queues, served in the order audio
// retransmissions, audio, video retransmissions, video; time that is left over is filled with
// padding, so that the congestion controller can see what the path would carry.
//
// Thread-safe. Hooks may call back into the pacer, except `set_socket` and `stop`. Those two wait
// for a running hook, so their caller must hold no lock that a hook takes.
class PacedSender {
 public:
  enum class Mode { kCall, kLivePush };  // A call's datagrams begin with a SUPER_HEADER.

  struct Options {
    Mode mode = Mode::kCall;
    // Media leaves at the bitrate itself. Otherwise it may leave four times as fast.
    bool no_pacing_factor = false;
    // Without a thread, the owner calls `process`.
    bool own_thread = true;
  };

  // Empty hooks are skipped. All but `video_enqueued_hook` run on the pacer's thread.
  struct Hooks {
    // Every packet, padding too, just before it leaves. It may rewrite the bytes.
    std::function<void(PacedPacket&)> pre_send_hook;
    // Gets a packet of type kAudioRtx that holds only filler, and makes it a datagram with a
    // destination (and, in a live push, a sequence number). False sends nothing.
    std::function<bool(PacedPacket&)> get_padding_packet;
    // How long a packet waited, in ms.
    std::function<void(int64_t)> video_queue_delay_hook;
    std::function<void(int64_t)> audio_queue_delay_hook;
    // By how many ms the audio that leaves is ahead of the last high-resolution video.
    std::function<void(int32_t)> av_timestamp_gap_hook;
    // Once a round while the budgets may not build up: what was in flight leaves the path even
    // while nothing is sent, so the owner looks again whether the window has opened.
    std::function<void()> window_closed_hook;
    // The last packet of a frame entered its queue, and left.
    std::function<void(VideoSimulcastRes, uint64_t capture_timestamp)> video_enqueued_hook;
    std::function<void(VideoSimulcastRes, uint64_t capture_timestamp)> video_sent_hook;
  };

  using Socket = std::function<void(const Net::InetAddress& destination, ByteView datagram)>;

  static const char* get_video_stream_name(uint8_t command);

  PacedSender(Options options, Hooks hooks);
  ~PacedSender();

  // Not to be called concurrently with each other. `stop` drops what is queued.
  void start(uint32_t initial_bitrate_kbps);
  void stop();
  // When this returns, the old socket is no longer in use. Without one, packets leave into nothing.
  void set_socket(Socket socket);

  // Queues a packet by its media type. False while stopped, and for an unknown type.
  bool insert_packet(PacedPacket packet);
  std::deque<PacedPacket> take_video_queue();
  // Takes out the ordinary video of `ssrc` that waits ahead of its latest key frame in the queue,
  // or all of it when no key frame of it waits.
  std::deque<PacedPacket> take_video_before_key_frame(uint32_t ssrc);
  // Takes out the video retransmissions of `ssrc`; NACKs and those of no stream stay.
  std::deque<PacedPacket> take_video_rtx(uint32_t ssrc);
  void clear_video_rtx_queue();
  // The sequence numbers of the packets of `ssrc` and `type` that wait in the video queue.
  std::vector<uint32_t> queued_video(uint32_t ssrc, MediaType type) const;

  // The maximum caps media as well as padding. It is 0 at first, so set it before any bitrate.
  void set_min_pacing_and_max_padding_bitrate(uint32_t min_pacing_kbps, uint32_t max_padding_kbps);
  // Does not apply the minimum.
  void update_bitrate(uint32_t bitrate_kbps);
  // Off while the congestion window is full: everything then leaves at 50 kbit/s.
  void set_budget_build_up(bool can_build_up);
  // Padding is paused at first.
  void set_padding_paused(bool paused);

  bool padding_paused() const;
  uint32_t pacing_bitrate_kbps() const;  // before the minimum and the maximum
  PacerBacklog backlog() const;
  int64_t get_audio_rtx_queue_ms() const;
  // How long the oldest packet of the audio or the video queue has waited; 0 when it is empty.
  int64_t get_audio_queue_ms() const;
  int64_t get_video_queue_ms() const;
  int64_t last_video_send_ms() const;

  // One round: sends what the budget has grown to allow since the last one.
  void process();

 private:
  enum Queue { kAudioRtxQueue, kAudioQueue, kVideoRtxQueue, kVideoQueue, kQueueCount };

  void thread_loop();
  bool idle() const;  // needs `mutex_`
  void recheck_closed_window();
  void refill_budgets();
  std::optional<PacedPacket> next_packet();
  void send_packet(PacedPacket& packet);
  void report_sent(const PacedPacket& packet);
  void send_padding();
  void transmit(PacedPacket& packet);
  void log_call_packet(const PacedPacket& packet);
  // These need `mutex_`.
  void apply_rates(uint32_t min_pacing_kbps);
  uint32_t unbounded_pacing_kbps() const;

  const Options options_;
  const Hooks hooks_;
  std::unique_ptr<BASE::Thread> thread_;

  std::mutex send_mutex_;  // held across the pre-send hook and the socket; taken before `mutex_`
  Socket socket_;

  mutable std::mutex mutex_;      // guards the block below; never held across a hook
  std::condition_variable wake_;  // stopped, or a packet for a sleeping thread
  bool running_ = false;
  bool sleeping_ = false;  // the thread waits for a packet
  bool slept_ = false;     // and the rounds it skipped are not yet in the budgets
  std::array<PacketQueue, kQueueCount> queues_;
  IntervalBudget media_budget_;
  IntervalBudget padding_budget_;
  uint32_t bitrate_kbps_ = 0;
  uint32_t max_padding_kbps_ = 0;
  bool padding_paused_ = true;
  bool had_media_ = false;  // budgets grow, and padding flows, only after the first packet
  bool backlog_logged_ = false;
  int64_t refilled_until_us_ = 0;
  int64_t last_video_send_ms_ = 0;

  // Used by `process` alone.
  uint64_t last_high_video_timestamp_ = 0;
  std::optional<int64_t> first_key_frame_ms_;
};

}  // namespace plax
