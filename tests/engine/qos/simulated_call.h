#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/protocol/packet_tag.h"
#include "engine/qos/qos_encap_layer.h"
#include "support/simulated_clock.h"
#include "support/simulated_link.h"

namespace plax::test {

// One direction of a call in virtual time: encoders that do exactly as they are told, our real
// transmissions, QoS layer and pacer, a link, and a second QoS layer that sends the feedback. This
// class plays the session's part.
class SimulatedCall {
 public:
  static constexpr uint32_t kHighSsrc = 0x104;
  static constexpr uint32_t kLowSsrc = 0x101;

  struct Options {
    bool bbr = true;
    std::map<uint32_t, qal::VoVideoProfile> streams{{kHighSsrc, {1280, 720, 25}}};  // none: audio
    EncodeMode encode_mode = EncodeMode::kSmooth;
    uint8_t peer_version = kProtocolVersion;
  };

  struct VideoEncoder {
    CodecSetting setting;
    bool paused = false;
    int64_t next_frame_ms = 0;
    uint32_t frames = 0;
  };

  // Means over a stretch of the call.
  struct Figures {
    double video_kbps = 0;  // of the frames that the high stream's encoder made
    double audio_codec_kbps = 0;
    double audio_red_level = 0;
    double audio_arrived_share = 0;
    double fec_percent = 0;  // repair packets per media packet
    double link_queue_ms = 0;
  };

  explicit SimulatedCall(const Options& options);
  Figures run_s(int seconds);

  SimulatedClock clock;
  SimulatedLink link;
  QosEncapLayer qos;
  std::map<VideoSimulcastRes, VideoEncoder> encoders;
  uint32_t audio_kbps = 32;
  uint32_t audio_packet_ms = 20;
  uint32_t audio_hz = 48'000;
  bool skipping_all_frames = false;
  std::vector<bool> high_stream_stops;
  NetGrade grade = NetGrade::kMedium;

 private:
  struct Totals {
    double high_bytes = 0;
    double audio_sent = 0;
    double audio_arrived = 0;
    double media_packets = 0;
    double all_packets = 0;
  };

  QosCallbacks callbacks();
  void add_stream(uint32_t ssrc, const qal::VoVideoProfile& profile);
  void run_one_ms();
  void encode_audio();
  void encode_video(uint32_t ssrc);
  Bytes datagram(Command command, ByteView payload) const;
  void send(Command command, ByteView payload, MediaType type, const SendContext& context);
  void receive(const Bytes& datagram);

  const Options options_;
  SimulatedLink return_link_;
  QosEncapLayer peer_;
  std::shared_ptr<AudioTransmission> audio_;
  PacketTsnAllocator tags_;
  int64_t next_audio_ms_ = 0;
  bool skip_next_frame_ = false;
  Totals totals_;
};

}  // namespace plax::test
