// Datagrams into a logged-in meeting from its relay's address: the command table, the members, the
// signalling, loss repair and the jitter buffers, and what they hand on to the audio client's and
// the video decoders.
//
// An input is a run of records {kind, u16 length, bytes}. Kind 0 and 1 give a command byte, the
// transport-wide sequence number (u16) and a body, sent under the ids of the relay's own packets
// (0) or of the one other member (1), so that the sender check lets them through; kind 2 is a whole
// datagram as it stands. After each input a round-trip probe tells when the session thread has read
// it all. A session that the input ends (a kick, a logout) is started again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/byte_io.h"
#include "engine/audio/qal_voip_client.h"
#include "engine/protocol/peer_messages.h"
#include "engine/protocol/relay_messages.h"
#include "engine/protocol/video_frame_head.h"
#include "engine/protocol/wire.h"
#include "engine/qos/qos_params.h"
#include "engine/session/session_plax.h"
#include "media/codec/video/h264_decoder.h"
#include "scripted_relay.h"

namespace plax::fuzz {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kUid = 7;
constexpr uint64_t kPeerId = 8;
constexpr uint64_t kChannelId = 1001;

// The decoders behind the session, fed from its worker threads as the media engine feeds them.
class Decoders {
 public:
  Decoders() { video_.Init(); }

  void on_audio(ByteView packet, uint64_t uid, uint32_t packet_id, uint32_t delay_hint,
                bool retransmitted, bool redundant) {
    audio_.OnAudioRecv(uid, {.packet = packet,
                             .packet_id = packet_id,
                             .frame_delay_hint = static_cast<int>(delay_hint),
                             .retransmitted = retransmitted,
                             .redundant = redundant});
  }
  void on_video(ByteView frame) {
    const auto head = VideoFrameHead::parse(frame);
    if (!head) return;
    const std::lock_guard lock(mutex_);
    int width = 0;
    int height = 0;
    video_.Decode(frame.subspan(VideoFrameHead::kSize), picture_, width, height);
  }
  // What the playout would take of the peer.
  void pull_audio() {
    std::vector<int16_t> pcm(48 * 20 * 2);
    AudioFrameInfo info;
    audio_.GetAudioRecData(kPeerId, pcm, 20, info, true);
  }
  void join(uint64_t uid) { audio_.OnMemberJoin(uid); }

 private:
  QALVoipClient audio_{true, JitterType::kWebrtc};
  std::mutex mutex_;  // For the video decoder, which each member's worker may call.
  FFMpegH264Decoder video_;
  std::vector<uint8_t> picture_ = std::vector<uint8_t>(1920 * 1088 * 3 / 2);
};

class LoggedInMeeting {
 public:
  LoggedInMeeting() { start(); }
  ~LoggedInMeeting() { session_.stop_session(); }

  void run(ByteView input) {
    const Net::InetAddress to = relay_.session_address();
    while (input.size() >= 3) {
      const uint8_t kind = input[0] % 3;
      const size_t length = std::min<size_t>(input[1] | input[2] << 8, input.size() - 3);
      const ByteView record = input.subspan(3, length);
      input = input.subspan(3 + length);
      if (kind == 2) {
        relay_.send(to, record);
      } else if (record.size() >= 3) {
        const uint64_t seq = uint64_t{record[1]} | uint64_t{record[2]} << 8;
        const auto command = static_cast<Command>(record[0]);
        const SUPER_HEADER header =
            kind == 0
                ? SUPER_HEADER(command, kChannelId, relay_.address().to_key(), kUid)
                : SUPER_HEADER(command, kPeerId, relay_.address().to_key(), kChannelId | seq << 48);
        relay_.send(to, wire::make_datagram(header, record.subspan(3)));
      }
    }
    decoders_->pull_audio();
    if (!probe() || !session_.is_logged_in()) restart();
  }

 private:
  void start() {
    decoders_ = std::make_unique<Decoders>();
    SessionConfig config;
    config.client_id = kUid;
    config.channel_id = kChannelId;
    config.meeting = true;
    config.call_mode = CallMode::kVideo;
    config.relays.turn_addrs.push_back({relay_.address().to_string()});
    SessionTiming timing;
    timing.login_wait_ms = timing.request_first_retry_ms = 60'000;
    set_engine_started(true);  // As the media engine does.
    session_.start_session(config, callbacks(), timing);
    session_.init_qos_param(session_.set_encode_mode(EncodeMode::kBalanced, false));
    const uint64_t requests = relay_.count(Command::kTurnReq);
    session_.login();
    if (!relay_.await(Command::kTurnReq, requests, 5s)) abort();

    TurnRes accepted;
    accepted.code = 200;
    accepted.props.set("svr_uid", "4096");
    send_from_relay(Command::kTurnRes, accepted);
    TurnRefreshMultiRes list;
    list.members.emplace_back().client_id = kPeerId;
    list.members.emplace_back().client_id = kUid;
    send_from_relay(Command::kRefreshMultiRes, list);
    if (!probe() || !session_.is_logged_in()) abort();
    decoders_->join(kPeerId);
  }
  void restart() {
    session_.stop_session();
    start();
  }

  void send_from_relay(Command command, const PPN::Marshallable& body) {
    relay_.send(relay_.session_address(),
                wire::make_datagram(
                    SUPER_HEADER(command, kChannelId, relay_.address().to_key(), kUid), body));
  }
  // True once the session has answered a probe sent after all else.
  bool probe() {
    const uint64_t answers = relay_.count(Command::kTurnRttRes);
    send_from_relay(Command::kTurnRttReq, UdpRttReq());
    return relay_.await(Command::kTurnRttRes, answers, 2s);
  }

  SessionCallbacks callbacks() {
    SessionCallbacks callbacks;
    callbacks.on_login_result = [this](const LoginResInfo&) {
      session_.subscribe_audio();
      session_.set_video_simulcast(
          {{VideoSimulcastRes::kHigh, {640, 360, 15}}, {VideoSimulcastRes::kLow, {320, 180, 15}}});
    };
    callbacks.on_remote_publish = [this](uint64_t uid, const std::vector<VideoSimulcastRes>&) {
      session_.subscribe_video(uid, VideoSimulcastRes::kLow);
    };
    callbacks.on_audio_packet = [this](ByteView packet, uint64_t uid, uint32_t packet_id,
                                       uint32_t delay_hint, bool retransmitted, bool redundant) {
      decoders_->on_audio(packet, uid, packet_id, delay_hint, retransmitted, redundant);
    };
    callbacks.on_video_frame = [this](ByteView frame, uint64_t, uint32_t, VideoFrameType) {
      decoders_->on_video(frame);
    };
    return callbacks;
  }

  ScriptedRelay relay_;
  std::unique_ptr<Decoders> decoders_;
  Session_PLAX session_;
};

}  // namespace
}  // namespace plax::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* meeting = new plax::fuzz::LoggedInMeeting;
  meeting->run(plax::ByteView(data, size));
  return 0;
}
