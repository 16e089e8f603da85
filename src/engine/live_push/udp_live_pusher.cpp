/*
 * Logs one push in to the live server, watches over the login and turns encoded frames into
 * datagrams. connect() sends the request; a positive answer in on_connect_res() opens the link,
 * replaces the cid and starts the keep-alive. A frame then passes check_link(), is cut into units
 * and enters its medium's transmission, whose live_output leads to output_media() and send_media.
 * The loop and worker threads share the link state: answers refresh it, and silence closes it,
 * first for media in check_link(), later for the whole login in keepalive_tick().
 */
#include "engine/live_push/udp_live_pusher.h"

#include "base/clock.h"
#include "base/engine_log.h"
#include "engine/protocol/wire.h"

namespace PLAX_UDP_LIVE {
namespace {

using plax::MediaKind;
using plax::MediaType;

// The server's refusals, as the application hears them. Other codes change nothing.
std::optional<int32_t> reported_refusal(uint16_t code) {
  switch (code) {
    case 501:
      return 501;
    case 9002:
      return 507;
    case 9004:
      return 508;
    case 9031:
    case 9032:
    case 9033:
    case 9034:
      // 9031 to 9034 become 503 to 506; 9033, for example, is reported as 503 + 2 = 505.
      return 503 + (code - 9031);
    default:
      return std::nullopt;
  }
}

constexpr uint16_t kServerBusy = 9030;  // Reported as 502, once until the next success.

int64_t now_s() {
  return Net::EventLoop::now_seconds();
}

}  // namespace

UdpLivePusher::UdpLivePusher(uint64_t channel_id, std::string url, Net::EventLoop& loop,
                             Outputs outputs)
    : outputs_(std::move(outputs)),
      audio_tx_(std::make_shared<plax::AudioTransmission>(10, 11, plax::TransmissionMode::kUdpLive,
                                                          false)),
      video_tx_(std::make_shared<plax::VideoTransmission>(24, 25, MediaKind::kVideo,
                                                          plax::TransmissionMode::kUdpLive, false)),
      cid_(channel_id),
      last_response_s_(now_s()),
      keepalive_timer_(loop) {
  login_.url = std::move(url);
  login_.token = "plax_server_live";
  // Audio goes without redundant copies; each answered packet is counted as carrying five.
  audio_tx_->disable_red();
  audio_tx_->set_red_count(5);
  audio_tx_->clear_ready_flag();
  audio_tx_->enable(true);
  video_tx_->enable(true);
  // Both callbacks hold a bare `this`, while the transmissions are shared and may outlive the
  // pusher; the destructor therefore clears them.
  audio_tx_->live_output = [this](const plax::LivePacket& packet) {
    output_media(packet, PacketType::kAudio);
  };
  video_tx_->live_output = [this](const plax::LivePacket& packet) {
    output_media(packet, PacketType::kVideo);
  };
}

UdpLivePusher::~UdpLivePusher() {
  keepalive_timer_.stop();
  audio_tx_->live_output = nullptr;
  video_tx_->live_output = nullptr;
}

// The cid is the constructor's channel id until a login succeeds, and from then on the one the
// server assigned.
plax::Bytes UdpLivePusher::control_datagram(PacketType type, const PPN::Marshallable& body) const {
  PlaxUDPLiveHeader header;
  header.type = type;
  header.pusher_flag = true;
  header.cid = cid_;
  return wire::make_datagram(header, body);
}

// Sends a single request; repeating it is left to the caller. Forgetting last_code_ matters:
// on_connect_res() ignores a code equal to the last one, so a new login answered like the previous
// one would go unnoticed.
void UdpLivePusher::connect(const LoginRequest& request) {
  if (shut_down_) return;
  connected_ = false;
  got_response_ = false;
  last_code_ = -1;
  logged_in_ = false;
  login_ = request;
  UdpliveConnectReq message;
  message.url = login_.url;
  message.token = login_.token;
  message.props.set("device_id", login_.device_id);
  // Only zero or nonzero survives: a token_type of 1 is sent as "10".
  message.props.set("token_type", login_.token_type != 0 ? "10" : "0");
  if (outputs_.send_control)
    outputs_.send_control(control_datagram(PacketType::kConnectReq, message));
}

void UdpLivePusher::on_connect_res(PPN::Unpack& body) {
  const auto answer = wire::read<UdpliveConnectRes>(body);
  // Repeated requests bring repeated answers. Only the first of a run of equal codes acts; the
  // others do not even refresh last_response_s_.
  if (answer.code == last_code_ || shut_down_) return;
  last_code_ = answer.code;
  std::optional<int32_t> reported;
  bool ends_login = true;
  if (answer.code == plax::live_code::kConnected) {
    // Whatever came before, the server answers: its silence from now on counts as lost again.
    stopped_ = false;
    notice_502_sent_ = false;
  }
  // For the sequence 200, 9030, 200 the last answer differs from last_code_, yet logged_in_ is
  // still set, so it only refreshes the link and the start is not reported twice.
  if (answer.code == plax::live_code::kConnected && logged_in_) {
    // Already connected: a server that alternates 200 with other codes starts nothing again.
    note_answer();
    return;
  }
  if (answer.code == plax::live_code::kConnected) {
    logged_in_ = true;
    got_response_ = true;
    connected_ = true;
    cid_ = answer.cid;
    // The timer runs on through a lost server and a new login, so a later success finds it active.
    if (!keepalive_timer_.active()) {
      keepalive_timer_.start(kKeepaliveIntervalMs, [this] { keepalive_tick(); });
    }
    ELOG(kInfo, "on_udp_live_connect_res cid %" PRIu64, cid_.load());
    reported = plax::live_code::kConnected;
  } else if (answer.code == kServerBusy) {
    // When 502 has already been reported, `reported` stays empty: the login's retries still end,
    // but the application hears nothing.
    if (!notice_502_sent_) reported = 502;
    notice_502_sent_ = true;
  } else if (const auto refusal = reported_refusal(answer.code)) {
    reported = refusal;
  } else {
    // An unknown code leaves the retries running, though it still counts as a sign of life below.
    ends_login = false;
  }
  last_response_s_ = now_s();
  if (ends_login && outputs_.on_login_answer) outputs_.on_login_answer(reported);
}

void UdpLivePusher::on_keepalive_res(PPN::Unpack& body) {
  // The fields are not used, but reading them throws on a body that is too short, so such a packet
  // does not count as an answer.
  wire::read<UdpliveKeepaliveRes>(body);
  note_answer();
}

void UdpLivePusher::note_answer() {
  got_response_ = true;
  last_response_s_ = now_s();
}

// After the notice the server's silence is expected: stopped_ keeps keepalive_tick() from
// reporting it as lost until a new connect answer of 200 clears it.
void UdpLivePusher::on_stop_notice() {
  if (outputs_.on_stop_notice) outputs_.on_stop_notice();
  stopped_ = true;
}

void UdpLivePusher::shut_down() {
  shut_down_ = true;
  connected_ = false;
  keepalive_timer_.stop();
}

// Either reports the server as lost or sends one keep-alive. With the last answer at second 100
// the server is lost from second 111 on, noticed at the next tick. A reported 502 or a stop notice
// suspends this check.
void UdpLivePusher::keepalive_tick() {
  if (shut_down_ || (!connected_ && !got_response_)) return;
  const int64_t now = now_s();
  if (!stopped_ && !notice_502_sent_ && got_response_ && last_response_s_ < now - kOfflineSeconds) {
    ELOG(kInfo, "udp live pusher offline now");
    // Back to the state before a login, so that the next 200 counts as a fresh start and is
    // reported. With both link flags clear, later ticks send nothing.
    got_response_ = false;
    connected_ = false;
    last_code_ = -1;
    logged_in_ = false;
    ELOG(kInfo, "[VOIP]srs_server_disconn");
    if (outputs_.on_server_lost) outputs_.on_server_lost();
    return;
  }
  UdpliveKeepaliveReq message;
  if (outputs_.send_control) {
    outputs_.send_control(control_datagram(PacketType::kKeepaliveReq, message));
  }
}

// Runs with each frame instead of on a timer. With the last answer at second 100, media still
// flows at 102 and stops at 103; a new answer reopens the link at the next frame. Without
// got_response_ it must not act, or it would open a link that has no login.
void UdpLivePusher::check_link() {
  if (!got_response_) return;
  const int64_t silent_s = now_s() - last_response_s_;
  if (silent_s > kLinkLostSeconds && connected_) {
    connected_ = false;
    ELOG(kInfo, "#connected is fail than 3s");
  } else if (silent_s <= kLinkLostSeconds && !connected_) {
    connected_ = true;
    ELOG(kInfo, "#connected is recover");
  }
}

void UdpLivePusher::count_encoded(std::atomic<uint64_t>& counter, size_t bytes) {
  int64_t expected = 0;
  // Succeeds only while the start is still 0, so the first frame of all starts the clock;
  // afterwards take_encoded_bytes() moves it.
  encode_bytes_since_ms_.compare_exchange_strong(expected, plax::now_ms());
  counter += bytes;
}

// Reading also resets, so two callers would split the bytes between them. If the first frame came
// at 1000 ms, a call at 3000 gives 2000 ms. Before any frame elapsed_ms is 0, which a caller must
// not divide by.
EncodedBytes UdpLivePusher::take_encoded_bytes(int64_t now_ms) {
  const int64_t since = encode_bytes_since_ms_.exchange(now_ms);
  return {video_encode_bytes_.exchange(0), audio_encode_bytes_.exchange(0),
          since == 0 ? 0 : now_ms - since};
}

void UdpLivePusher::send_audio(plax::ByteView aac_frame, uint32_t timestamp, float sample_rate_hz) {
  count_encoded(audio_encode_bytes_, aac_frame.size());
  check_link();
  // The bytes were counted above even if the frame is dropped here: the counters measure the
  // encoder, not the network.
  if (!connected_ || shut_down_ || aac_frame.size() < 7) return;
  const plax::Bytes payload = audio_payload(aac_frame, sample_rate_hz);
  for (const MediaUnitParts& unit : packetize_audio(payload, timestamp, audio_seq_)) {
    send_unit(*audio_tx_, unit, timestamp, MediaKind::kAudio);
  }
}

// video_flowing_ remembers whether the previous frames went out. Once the link fails, delta frames
// stay dropped after it recovers, until a key frame sets the flag again.
void UdpLivePusher::send_video(const VideoFrameRecord& frame) {
  count_encoded(video_encode_bytes_, frame.data.size());
  check_link();
  if (!connected_ || shut_down_) {
    if (video_flowing_) ELOG(kError, "srs_connected is flase");
    video_flowing_ = false;
    return;
  }
  if (!video_flowing_) {
    // A decoder can only join at a key frame.
    if (!frame.key) return;
    ELOG(kError, "srs_connected is true");
    video_flowing_ = true;
  }
  for (const MediaUnitParts& unit : packetize_video(frame.data, frame.timestamp, frame.key,
                                                    frame.width, frame.height, video_seq_)) {
    send_unit(*video_tx_, unit, frame.timestamp, MediaKind::kVideo);
  }
}

void UdpLivePusher::send_unit(plax::Transmission& tx, const MediaUnitParts& unit,
                              uint32_t timestamp, MediaKind kind) {
  tx.send_live_packet_typed(unit.head, unit.extension, unit.fragment, timestamp, kind);
}

void UdpLivePusher::output_media(const plax::LivePacket& packet, PacketType type) {
  PlaxUDPLiveHeader header;
  header.type = type;
  header.pusher_flag = true;
  header.long_cid = true;
  header.mark_a = packet.has_fec_head;
  header.mark_b = packet.has_red_head;
  header.cid = cid_;
  header.transport_seq = packet.sequence;
  plax::Bytes datagram = PPN::serialize(header);
  datagram.insert(datagram.end(), packet.body.begin(), packet.body.end());
  const bool audio = type == PacketType::kAudio;
  // Filed before the length is set: servers have always received resent copies with length 0 in
  // the inner header and rely on the outer one.
  if (audio) {
    audio_tx_->add_sent_packet(packet.sequence, datagram, 5, MediaKind::kAudio,
                               packet.has_fec_head);
  } else {
    video_tx_->add_sent_packet(packet.sequence, datagram, 0, MediaKind::kVideo,
                               packet.has_fec_head);
  }
  // The length goes low byte first: 1000 is 0x03E8, so the bytes are E8 and 03. It covers header
  // and body together, and two bytes can hold at most 65535.
  datagram[0] = static_cast<uint8_t>(datagram.size());
  datagram[1] = static_cast<uint8_t>(datagram.size() >> 8);
  if (outputs_.send_media) {
    outputs_.send_media(datagram, packet.sequence, audio ? MediaType::kAudio : MediaType::kVideo);
  }
}

}  // namespace PLAX_UDP_LIVE
