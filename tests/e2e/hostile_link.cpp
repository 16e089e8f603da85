#include "hostile_link.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "base/clock.h"
#include "engine/protocol/media_messages.h"
#include "engine/protocol/relay_messages.h"
#include "engine/signalling/signalling_messages.h"
#include "engine/signalling/ssrc.h"

namespace plax::hostile {
namespace {

// Larger than any datagram of the session protocol.
constexpr size_t kMaxDatagramBytes = 65536;
// Floods send far more than the default buffers hold while the relay catches up.
constexpr int kSocketBufferBytes = 8 << 20;

}  // namespace

sockaddr_in socket_address(const Net::InetAddress& address) {
  sockaddr_in socket_address{};
  socket_address.sin_family = AF_INET;
  socket_address.sin_addr.s_addr = address.network_ip();
  socket_address.sin_port = address.network_port();
  return socket_address;
}

HostileLink::HostileLink(const LinkConfig& config)
    : config_(config), signalling_({config.channel_id, config.uid, config.signalling_mask}) {
  socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (socket_ < 0) throw std::runtime_error("no UDP socket");
  for (const int option : {SO_SNDBUF, SO_RCVBUF}) {
    ::setsockopt(socket_, SOL_SOCKET, option, &kSocketBufferBytes, sizeof kSocketBufferBytes);
  }
  const sockaddr_in local = socket_address(config.local);
  if (::bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    throw std::runtime_error("cannot bind a UDP socket on loopback");
  }
}

HostileLink::~HostileLink() {
  ::close(socket_);
}

void HostileLink::log_in(uint64_t uid, uint32_t identity) {
  TurnReq_1 request;
  request.token = "token-" + std::to_string(config_.channel_id);
  request.meeting = config_.meeting;
  request.video_call = true;
  request.props.set("idty", std::to_string(identity));
  send({Command::kTurnReq, uid, config_.relay.to_key(), config_.channel_id},
       PPN::serialize(request));
}

void HostileLink::log_out(uint64_t uid) {
  send({Command::kLogout, uid, config_.relay.to_key(), config_.channel_id},
       PPN::serialize(TurnLogoutNew_2()));
}

void HostileLink::keep_alive(uint64_t uid, uint32_t identity) {
  TurnRefreshMultiReq request;
  request.send_time_ms = static_cast<uint64_t>(now_ms());
  request.flags.version = kProtocolVersion;
  request.flags.has_identity = true;
  request.identity = identity;
  send({Command::kRefreshMultiReq, uid, config_.relay.to_key(), config_.channel_id},
       PPN::serialize(request));
}

void HostileLink::send_data(Command command, uint64_t uid, ByteView payload) {
  send({command, uid, config_.relay.to_key(), config_.channel_id},
       PPN::serialize(TurnData(to_bytes(payload))));
}

void HostileLink::connect_signalling() {
  signalling_.restart();
  const std::string text = KcpConnectCommand(static_cast<uint64_t>(now_ms())).ToJsonString();
  send({Command::kConnectKcp, config_.uid, config_.relay.to_key(), config_.channel_id},
       scramble(byte_view(text), config_.signalling_mask));
}

void HostileLink::publish(const std::vector<uint32_t>& ssrcs) {
  PlaxPublishMsg request;
  request.seq = ++request_seq_;
  PlaxPubStream& own = request.pub_list.emplace_back();
  own.uid = config_.uid;
  for (const uint32_t ssrc : ssrcs) {
    PlaxStreamInfo& stream = own.streams.emplace_back();
    stream.ssrc = ssrc;
    stream.name = is_video_ssrc(ssrc) ? "video" : "audio";
    if (is_video_ssrc(ssrc)) {
      // As plax-call's own picture: 320 x 240 at 15 a second.
      stream.limits = {.max_macro_blocks = 300, .max_kbps = 800, .max_fps = 15};
    }
  }
  signalling_.send(request);
  flush_signalling();
}

void HostileLink::subscribe(const std::vector<uint32_t>& ssrcs) {
  PlaxSubscribeMsg request;
  request.seq = ++request_seq_;
  request.sub_audio = true;
  for (const uint32_t ssrc : ssrcs) {
    PlaxSubStream& stream = request.streams.emplace_back();
    stream.sub_type = PlaxSubStream::Type::kBySsrc;
    stream.ssrc = ssrc;
    stream.limits = {.max_macro_blocks = 300, .max_kbps = 800, .max_fps = 15};
  }
  signalling_.send(request);
  flush_signalling();
}

void HostileLink::poll(int timeout_ms) {
  pollfd readable{.fd = socket_, .events = POLLIN, .revents = 0};
  Bytes datagram(kMaxDatagramBytes);
  for (int wait_ms = timeout_ms; ::poll(&readable, 1, wait_ms) > 0; wait_ms = 0) {
    const ssize_t size = ::recv(socket_, datagram.data(), datagram.size(), 0);
    if (size <= 0) break;
    on_datagram(ByteView(datagram).first(static_cast<size_t>(size)));
  }
  flush_signalling();
}

void HostileLink::send(const SUPER_HEADER& header, ByteView body) {
  const Bytes datagram = wire::make_datagram(header, body);
  const sockaddr_in to = socket_address(config_.relay);
  ::sendto(socket_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
           sizeof to);
}

void HostileLink::on_datagram(ByteView datagram) {
  if (!is_session_datagram(datagram)) return;
  const auto header = wire::parse<SUPER_HEADER>(datagram);
  if (!header) return;
  const ByteView body = datagram.subspan(SUPER_HEADER::kSize);
  // The answers to logins swap the ids: the channel is the sender and the member the channel.
  if (header->command == Command::kTurnRes && header->channel_id == config_.uid) {
    const auto answer = wire::parse<TurnRes>(body);
    if (answer && answer->code == LoginResInfo::kOk && answer->props.has("svr_uid")) {
      svr_uid_ = static_cast<uint32_t>(std::stoul(answer->props.get("svr_uid")));
    }
  } else if (header->command == Command::kPubSub) {
    signalling_.input(body, now_ms());
    while (const auto command = signalling_.receive()) on_command(*command);
  } else if (is_media(header->command) && media_handler_) {
    if (const auto media = wire::parse<TurnData>(body)) media_handler_(*header, media->data);
  }
}

void HostileLink::on_command(const CommandEnvelope& command) {
  try {
    if (command.name == kPublishCommand) {
      publications_.clear();
      for (const PlaxPubStream& member : command.read<PlaxPublishMsg>().pub_list) {
        std::vector<uint32_t>& ssrcs = publications_[member.uid];
        for (const PlaxStreamInfo& stream : member.streams) ssrcs.push_back(stream.ssrc);
      }
    } else if (command.name == kSubscribeCommand) {
      taken_.clear();
      for (const PlaxSubStream& stream : command.read<PlaxSubscribeMsg>().streams) {
        taken_.insert(stream.ssrc);
      }
    }
  } catch (const Json::Exception&) {
    // A push that does not read leaves the lists as they were.
  }
}

void HostileLink::flush_signalling() {
  for (const Bytes& segment : signalling_.update(now_ms())) {
    send({Command::kPubSub, config_.uid, config_.relay.to_key(), config_.channel_id}, segment);
  }
}

}  // namespace plax::hostile
