// One member's video: takes the frames that the engine's jitter buffer completes, queues them by
// frame id and decodes them in that order on a decode thread, turns the picture upright when the
// frame head asks for it, and hands it to the application. An application that wants H.264 gets
// the frames undecoded. It also feeds a recorder's tap and keeps freeze and rate statistics.
//
// Held by a shared pointer, which every decode task holds too. Thread-safe. Once Stop() has
// returned, no task touches the call any more.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "media/record/mp4_maker.h"
#include "sdk/call/call_counters.h"
#include "sdk/call/call_events.h"
#include "sdk/call/call_settings.h"
#include "sdk/call/call_transport.h"
#include "sdk/call/video_receive_stats.h"
#include "sdk/cloud/call_statistics.h"

namespace plax {

class FFMpegH264Decoder;

// Larger pictures than this are not decoded: the size comes from the peer.
inline constexpr int kMaxVideoFrameSide = 8192;

class VoipVideoReceiver : public std::enable_shared_from_this<VoipVideoReceiver> {
 public:
  struct Context {
    CallTransport& transport;
    const CallSettings& settings;
    const CallEvents& events;
  };

  VoipVideoReceiver(uint64_t uid, Context context);
  ~VoipVideoReceiver();

  uint64_t uid() const { return uid_; }

  // A complete frame, head and H.264, on the engine's thread. A `decode_only` frame keeps the
  // decoder's references but is neither shown nor handed to the recorder's picture tap.
  void OnVideoData(ByteView frame, uint32_t frame_id, bool decode_only);

  // Waits for a decode that runs; later tasks do nothing.
  void Stop();

  // True when the flag changed; the engine is then told to take or drop the member's video.
  bool SetBlack(bool black);
  bool black() const { return black_; }
  void SetSubscribed(bool subscribed, int layer);
  bool subscribed() const { return subscribed_; }
  int subscribed_layer() const { return subscribed_layer_; }
  void set_account(std::string account);

  // The tap gets the raw picture, then the frame's H.264. Returns what takes it off again.
  std::function<void()> SetFrameCallback(Mp4FrameCallback callback);

  // For the choice of decode thread: the work of the last frame, 1 when long idle.
  int GetDecodeLoad() const;
  // After a minute without decoding, the next frame may move to a lighter thread.
  bool NeedsDecodeThreadReassign() const;
  int decode_thread() const { return decode_thread_; }
  void set_decode_thread(int thread) { decode_thread_ = thread; }
  // True once: the call logs the member's first frame.
  bool TakeFirstPacket() { return !first_packet_logged_.exchange(true); }

  // The member leaves: adds its counters to the call's totals and starts them over.
  void ReportRecvInfo(VideoReceiveTotals& totals);
  // Fills the period's statistics. `sample.network_kbps` comes in as the member's received byte
  // total. False when there is nothing to report, or the video is not subscribed.
  bool GetRecvStatInfo(VideoRecvSample& sample, int64_t period_ms);

 private:
  struct Frame {
    int width = 0;
    int height = 0;
    int rotation = 0;  // Quarter turns clockwise.
    bool key = false;
    bool decode_only = false;
    uint32_t id = 0;
    Bytes payload;
  };

  void RunDecodeTask();
  // Under the receive lock.
  void DecodeFrame(Frame& frame);
  // Hands on the decoded picture in `picture_`, which it may take.
  void Deliver(const Frame& frame, int width, int height, int rotation, bool opaque,
               int64_t now_ms);
  Bytes TakeSparePicture();

  const uint64_t uid_;
  const Context context_;

  std::atomic<bool> running_ = true;
  std::atomic<bool> black_ = false;
  std::atomic<bool> subscribed_ = false;
  std::atomic<int> subscribed_layer_ = -1;
  std::atomic<int> decode_thread_ = 20;
  std::atomic<bool> first_packet_logged_ = false;
  std::atomic<int> load_weight_ = 0;
  std::atomic<int64_t> last_decode_ms_ = 0;
  std::atomic<bool> task_pending_ = false;
  std::atomic<uint32_t> last_frame_id_ = 0;

  // Held for frame input and a whole decode.
  std::mutex receive_mutex_;
  std::string account_;
  Mp4FrameCallback frame_callback_;
  std::unique_ptr<FFMpegH264Decoder> decoder_;
  Bytes picture_;
  // What the last decoded picture took, which the head of a frame may understate.
  size_t stream_picture_bytes_ = 0;
  int last_key_counter_ = -1;

  // Pictures handed on come back here when their last reader lets go of them, so that the next
  // decode writes into memory that is already there. Shared with the pictures' deleters.
  struct SparePictures {
    std::mutex mutex;
    std::vector<Bytes> buffers;
  };
  const std::shared_ptr<SparePictures> spares_ = std::make_shared<SparePictures>();

  std::mutex queue_mutex_;
  std::map<uint32_t, Frame> queue_;
  bool waiting_for_key_ = true;

  // The statistics take these without the receive lock.
  std::mutex stats_mutex_;
  VideoReceiveStats stats_;
};

}  // namespace plax
