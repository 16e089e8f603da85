// The agent of one push toward the live server: logs in, keeps the login alive, decides from the
// server's answers whether it is reachable, and turns frames into media packets through the loss
// recovery of each medium.
//
// Threads: the session's loop thread logs in, runs the keep-alive and handles the server's
// answers; the front's worker thread sends the frames. The link state is atomic; the login texts
// and the answer codes belong to the loop thread, the media counters to the worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "engine/live_push/live_packetizer.h"
#include "engine/live_push/live_push_types.h"
#include "engine/protocol/live_packets.h"
#include "engine/protocol/media_types.h"
#include "engine/recovery/transmission.h"
#include "net/event_loop.h"
#include "net/inet_address.h"
#include "net/marshal.h"
#include "net/timers.h"

namespace PLAX_UDP_LIVE {

struct LoginRequest {
  std::string url;
  std::string token;  // Binary.
  uint16_t token_type = 0;
  std::string device_id;
};

struct VideoFrameRecord {
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t timestamp = 0;
  bool key = false;
  plax::ByteView data;
};

// Encoded bytes handed in since the previous call, and over how long.
struct EncodedBytes {
  uint64_t video = 0;
  uint64_t audio = 0;
  int64_t elapsed_ms = 0;
};

class UdpLivePusher {
 public:
  static constexpr int64_t kKeepaliveIntervalMs = 3000;
  // Media stops when the last answer is older than this, and the server counts as lost after:
  static constexpr int64_t kLinkLostSeconds = 2;
  static constexpr int64_t kOfflineSeconds = 10;

  struct Outputs {
    std::function<void(plax::ByteView datagram)> send_control;
    std::function<void(plax::ByteView datagram, uint16_t sequence, plax::MediaType)> send_media;
    // A new connect answer: ends the login's retries and, with a code, reports it.
    std::function<void(std::optional<int32_t> reported_code)> on_login_answer;
    std::function<void()> on_server_lost;
    std::function<void()> on_stop_notice;
  };

  UdpLivePusher(uint64_t channel_id, std::string url, Net::EventLoop& loop, Outputs outputs);
  ~UdpLivePusher();

  // Loop thread.
  void connect(const LoginRequest& request);
  void on_connect_res(PPN::Unpack& body);
  void on_keepalive_res(PPN::Unpack& body);
  void on_stop_notice();
  // Delay feedback counts as an answer.
  void note_answer();
  // Stops the keep-alive and the login for good.
  void shut_down();

  // Worker thread. Frames that find the link down are dropped, and video then waits for a key
  // frame.
  void send_audio(plax::ByteView aac_frame, uint32_t timestamp, float sample_rate_hz);
  void send_video(const VideoFrameRecord& frame);

  // Any thread.
  uint64_t cid() const { return cid_; }
  bool connected() const { return connected_; }
  EncodedBytes take_encoded_bytes(int64_t now_ms);
  plax::AudioTransmission& audio_tx() { return *audio_tx_; }
  plax::VideoTransmission& video_tx() { return *video_tx_; }

 private:
  void keepalive_tick();
  void check_link();
  void count_encoded(std::atomic<uint64_t>& counter, size_t bytes);
  void send_unit(plax::Transmission& tx, const MediaUnitParts& unit, uint32_t timestamp,
                 plax::MediaKind kind);
  void output_media(const plax::LivePacket& packet, PacketType type);
  plax::Bytes control_datagram(PacketType type, const PPN::Marshallable& body) const;

  const Outputs outputs_;
  const std::shared_ptr<plax::AudioTransmission> audio_tx_;
  const std::shared_ptr<plax::VideoTransmission> video_tx_;

  std::atomic<uint64_t> cid_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> got_response_{false};
  std::atomic<int64_t> last_response_s_;
  std::atomic<bool> stopped_{false};  // The server sent its stop notice.
  std::atomic<bool> shut_down_{false};

  // Loop thread.
  LoginRequest login_;
  int32_t last_code_ = -1;
  // A 200 has answered this login, and the start has been reported. Cleared by a new login and
  // when the server counts as lost, the only ways back to not connected.
  bool logged_in_ = false;
  bool notice_502_sent_ = false;
  Net::ForeverTimer keepalive_timer_;

  // Worker thread.
  uint16_t audio_seq_ = 0;
  uint16_t video_seq_ = 0;
  bool video_flowing_ = false;

  std::atomic<uint64_t> video_encode_bytes_{0};
  std::atomic<uint64_t> audio_encode_bytes_{0};
  std::atomic<int64_t> encode_bytes_since_ms_{0};
};

}  // namespace PLAX_UDP_LIVE
