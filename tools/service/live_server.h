// The live media server of a push: answers logins and keep-alives, sends delay feedback and NACKs,
// puts the media back together and, when asked, writes it to files that a player opens: an Annex B
// H.264 stream and an ADTS AAC stream.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/timers.h"
#include "service/environment.h"
#include "service/live_media_assembler.h"
#include "service/udp_server.h"

namespace plax::service {

struct LiveLogin {
  std::string url;
  std::string token;  // Binary.
  std::string token_type;
  std::string device_id;
};

// Thread-safe. Each sender address is a push of its own. Destroy it once its loop has stopped.
class LiveServer {
 public:
  static constexpr int64_t kFeedbackIntervalMs = 100;

  explicit LiveServer(Environment& environment);
  LiveServer(Net::EventLoop& loop, const Net::InetAddress& local, uint64_t seed);
  ~LiveServer();

  const Net::InetAddress& address() const { return udp_.address(); }
  void set_link(const LinkSettings& settings) { udp_.set_link(settings); }

  // What a login gets: 200, or the service's code of a refusal (9002, 9030, ...).
  void set_connect_code(uint16_t code);
  // Answers nothing at all, as a dead or lost server.
  void set_silent(bool silent);
  // Asks the pushes to stop.
  void send_stop_notice();
  // Media that arrives from now on goes to `folder`/live_video.h264 and live_audio.aac.
  void record_to(const std::filesystem::path& folder);

  std::vector<LiveLogin> logins() const;
  // Complete frames, in order, of every push.
  std::vector<LiveFrame> video_frames() const;
  std::vector<LiveFrame> audio_frames() const;
  // Datagrams that came, of any kind; and of type 42 with padding.
  uint64_t datagrams() const;
  uint64_t padding_datagrams() const;
  uint64_t retransmissions() const;
  // The first datagram of each packet type, as it came; empty for a type that never came.
  Bytes first_datagram(uint8_t type) const;

 private:
  struct Push;
  void on_datagram(const Net::InetAddress& sender, ByteView datagram);
  void on_media(Push& push, bool video, uint16_t transport_seq, bool fec_head, ByteView body,
                int64_t now_ms);
  void on_rtx(Push& push, ByteView carried, int64_t now_ms);
  void tick();
  void send_nacks(const Net::InetAddress& to, Push& push, int64_t now_ms);
  void write(const LiveFrame& frame, bool video);

  UdpServer udp_;
  mutable std::mutex mutex_;  // Guards everything below.
  std::map<Net::InetAddress, std::unique_ptr<Push>> pushes_;
  uint16_t connect_code_ = 200;
  bool silent_ = false;
  uint32_t next_cid_ = 1000;
  std::vector<LiveLogin> logins_;
  std::vector<LiveFrame> video_;
  std::vector<LiveFrame> audio_;
  uint64_t datagrams_ = 0;
  uint64_t padding_ = 0;
  uint64_t retransmissions_ = 0;
  std::map<uint8_t, Bytes> first_datagrams_;
  std::optional<std::filesystem::path> folder_;
  Net::ForeverTimer timer_;
};

}  // namespace plax::service
