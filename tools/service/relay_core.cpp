/*
 * Turns each incoming datagram into a login, an answer, a forwarded copy or nothing. on_datagram
 * finds the channel and the member, checks the source address and passes on to on_member_datagram;
 * a login instead runs through admit, enrol and record_login, in that order. What has to go out
 * collects in outbox_ until the caller takes it. When a member is removed, the rest of its channel
 * gets fresh lists, and a channel left empty is erased.
 */
#include "service/relay_core.h"

#include <cstdlib>
#include <limits>

#include "engine/protocol/peer_messages.h"
#include "service/meeting_router.h"

namespace plax::service {
namespace {

// For this long a client repeats a login that was not answered.
constexpr int64_t kLoginResendUs = 4'000'000;

// Ids that differ only above bit 47 share a channel: 0x0001'0000'0000'0007 and 7 both give the key
// 7.
uint64_t channel_key(const SUPER_HEADER& header) {
  return header.channel_id & 0xFFFF'FFFF'FFFF;
}

// Only these two may move a path to a new source in verify_source, or draw a request to log in
// again when the member is unknown.
bool is_keep_alive(Command command) {
  return command == Command::kTurnRefresh || command == Command::kRefreshMultiReq;
}

// These follow the relay that the client has chosen; the rest may go to any of them.
bool uses_chosen_relay(Command command) {
  return is_media(command) || command == Command::kRtx || command == Command::kPubSub ||
         command == Command::kConnectKcp;
}

bool is_for_peer(Command command) {
  switch (command) {
    case Command::kEcho:
    case Command::kEchoHeart:
    case Command::kAppNotify:
    case Command::kAppData:
    case Command::kTurnSelectReq:
    case Command::kTurnSelectRes:
    case Command::kPeerRttReq:
    case Command::kPeerRttRes:
    case Command::kRcvDeltaFeedback:
    case Command::kRtx:
    case Command::kTransportWideFeedback:
    case Command::kDownstreamLoss:
      return true;
    default:
      return is_media(command);
  }
}

// A client restarts its signalling once per login, and the relay must do so exactly as often: not
// for a repeated request, nor for the same login reaching a further address.
bool is_new_login(const Member& member, const Incoming& incoming, bool is_relogin) {
  // The step from an ordinary login to a relogin counts once: record_login stores the flag, so a
  // repeat of the relogin falls through to the path test.
  if (is_relogin && !member.is_relogin) return true;
  // An address without a path merely adds one to the login under way. On a known path, a request
  // after 3 s without a keep-alive or echo is a repeat, while one after 5 s, or after the path was
  // confirmed, is a new login.
  const auto path = member.paths.find(incoming.address_index);
  return path != member.paths.end() &&
         (path->second.confirmed || incoming.time_us - path->second.login_us > kLoginResendUs);
}

void record_login(Member& member, const Incoming& incoming, bool is_relogin) {
  // A member fresh from enrol has no paths yet, so its first login always takes this branch.
  if (member.paths.empty() || is_new_login(member, incoming, is_relogin)) {
    RelaySignalling::restart(member);
    member.arrivals = {};
    member.current_path = incoming.address_index;
    // All paths start over together. When the same login then reaches a second known address, its
    // path is recent and unconfirmed, and signalling is not restarted twice.
    for (auto& [index, path] : member.paths) {
      path.login_us = incoming.time_us;
      path.confirmed = false;
    }
  }
  // An existing path keeps its login_us, so the resend time runs from the first request and not
  // from its latest repeat.
  Path& path = member.paths.try_emplace(incoming.address_index, Path{.login_us = incoming.time_us})
                   .first->second;
  path.source = incoming.source;
  path.relay_key = incoming.header.dst_id;
  member.is_relogin = is_relogin;
  member.last_heard_us = incoming.time_us;
  // Left set, the notice would go on asking for a login with each keep-alive answer.
  member.notices.relogin = false;
}

// A close status hides the relogin notice, while the new address is added beside either. The
// notices are only read here, so they are repeated with each keep-alive until something else
// clears them.
PPN::PROPERTIES notice_props(const Notices& notices) {
  PPN::PROPERTIES props;
  if (notices.close != Notices::Close::kNone) {
    props.set("close_status", std::to_string(static_cast<int>(notices.close)));
  } else if (notices.relogin) {
    props.set("relogin_notify", "1");
  }
  if (notices.new_public_address) {
    props.set("newpubip", std::to_string(notices.new_public_address->to_key()));
  }
  return props;
}

void answer_refresh(Channel& channel, const Member& member, const Incoming& incoming) {
  TurnRefresh answer;
  answer.props = notice_props(member.notices);
  channel.send(member, incoming.address_index, Command::kTurnRefresh, PPN::serialize(answer));
}

void answer_meeting_refresh(Channel& channel, Member& member, const Incoming& incoming) {
  const auto request = incoming.read<TurnRefreshMultiReq>();
  // What a member reports here reaches the others in the answers to their own next refresh.
  member.node_info.flags = request.flags;
  // Without an identity in the request the earlier one stays, at first the number taken from the
  // login.
  if (request.flags.has_identity) member.node_info.identity = request.identity;

  TurnRefreshMultiRes answer;
  answer.send_time_ms = request.send_time_ms;
  for (const Member* other : channel.others(member)) answer.members.push_back(other->node_info);
  answer.props = notice_props(member.notices);
  channel.send(member, incoming.address_index, Command::kRefreshMultiRes, PPN::serialize(answer));
}

void answer_rtt_probe(Channel& channel, const Member& member, const Incoming& incoming) {
  const auto request = incoming.read<UdpRttReq>();
  UdpRttRes answer;
  answer.seq = request.seq;
  answer.send_time_ms = request.send_time_ms;
  channel.send(member, incoming.address_index, Command::kTurnRttRes, PPN::serialize(answer));
}

// It leaves from the address at which it arrived: that is how the peer learns the choice of relay.
void forward_to_peer(Channel& channel, const Member& sender, const Incoming& incoming) {
  if (!is_for_peer(incoming.header.command)) return;
  for (const Member* peer : channel.others(sender)) {
    channel.forward(*peer, incoming.address_index, incoming.datagram);
  }
}

// A keep-alive from elsewhere means that the member's NAT has given it a new address.
bool verify_source(Member& member, const Incoming& incoming) {
  const auto path = member.paths.find(incoming.address_index);
  // A member that has not logged in through this address is ignored here, without a request to log
  // in again.
  if (path == member.paths.end()) return false;
  if (path->second.source == incoming.source) return true;
  // Other traffic from a strange source is dropped until a keep-alive or a login has updated the
  // path.
  if (!is_keep_alive(incoming.header.command)) return false;
  path->second.source = incoming.source;
  // This is set before the keep-alive is answered, so that very answer already carries the new
  // address.
  member.notices.new_public_address = incoming.source;
  return true;
}

// A relay that has restarted knows none of its former members; it tells those that still keep
// alive to log in again, as a relay does when it has lost a member's state.
void ask_to_log_in_again(const Incoming& incoming, std::vector<Outgoing>& outbox) {
  const SUPER_HEADER& header = incoming.header;
  Bytes body;
  Command command = Command::kTurnRefresh;
  if (header.command == Command::kRefreshMultiReq) {
    TurnRefreshMultiRes answer;
    answer.send_time_ms = incoming.read<TurnRefreshMultiReq>().send_time_ms;
    answer.props.set("relogin_notify", "1");
    body = PPN::serialize(answer);
    command = Command::kRefreshMultiRes;
  } else {
    TurnRefresh answer;
    answer.props.set("relogin_notify", "1");
    body = PPN::serialize(answer);
  }
  // There is no Member to send to, so the answer goes straight to the outbox, for the address from
  // which the request came.
  outbox.push_back(
      {header.src_id, incoming.address_index, incoming.source,
       make_relay_datagram(command, header.channel_id, header.dst_id, header.src_id, body)});
}

}  // namespace

// A login is taken before any lookup because it may create the channel and the member. All else
// needs both to exist: a keep-alive without them is told to log in again, and other traffic is
// dropped silently.
void RelayCore::on_datagram(const Incoming& incoming) {
  try {
    if (incoming.header.command == Command::kTurnReq) return on_login(incoming);

    const bool keep_alive = is_keep_alive(incoming.header.command);
    const auto channel = channels_.find(channel_key(incoming.header));
    if (channel == channels_.end()) {
      if (keep_alive) ask_to_log_in_again(incoming, outbox_);
      return;
    }
    const auto member = channel->second.members().find(incoming.header.src_id);
    if (member == channel->second.members().end()) {
      if (keep_alive) ask_to_log_in_again(incoming, outbox_);
      return;
    }
    // A logout erases the member and perhaps the channel, so neither iterator may be used after
    // this call.
    if (verify_source(member->second, incoming)) {
      on_member_datagram(channel->second, member->second, incoming);
    }
  } catch (const PPN::PacketError&) {
    // Malformed input gets no answer.
  }
}

void RelayCore::update_signalling(int64_t now_us) {
  for (auto& [key, channel] : channels_) RelaySignalling::update(channel, now_us);
}

void RelayCore::tick(int64_t now_us) {
  // A member goes once more than 30,000,000 us have passed since it was last heard; at exactly 30
  // s it stays.
  const auto is_silent = [now_us](const auto& member) {
    return now_us - member.second.last_heard_us > kMemberTimeoutMs * int64_t{1000};
  };
  for (auto& [key, channel] : channels_) {
    if (std::erase_if(channel.members(), is_silent) > 0) signalling_.push_all(channel);
    send_arrival_feedback(channel);
  }
  // Erasing a channel inside the loop would invalidate the iterator in use, so the empty ones go
  // afterwards.
  std::erase_if(channels_, [](const auto& channel) { return channel.second.members().empty(); });
}

// The client itself is told nothing now; its next keep-alive finds no member and is answered with
// a request to log in again.
void RelayCore::forget(uint64_t uid) {
  for (auto& [key, channel] : channels_) {
    if (channel.members().erase(uid) > 0) signalling_.push_all(channel);
  }
  std::erase_if(channels_, [](const auto& channel) { return channel.second.members().empty(); });
}

// visit may change a member in place, but must not add or remove members or channels, since the
// loops run over the live maps.
void RelayCore::for_each_member(const std::function<void(const Channel&, Member&)>& visit) {
  for (auto& [key, channel] : channels_) {
    for (auto& [uid, member] : channel.members()) visit(channel, member);
  }
}

void RelayCore::push_lists() {
  for (auto& [key, channel] : channels_) signalling_.push_all(channel);
}

void RelayCore::on_login(const Incoming& incoming) {
  const SUPER_HEADER& header = incoming.header;
  const auto request = incoming.read<TurnReq_1>();
  TurnRes answer;
  // The decision comes before anything is created, so a refused login leaves no channel or member
  // behind.
  answer.code = admit(incoming, request);
  answer.public_addr_key = incoming.source.to_key();

  if (answer.code == LoginResInfo::kOk) {
    // The first login gives a channel its id and its mode. For an existing channel these arguments
    // are ignored, and admit has already made sure that the mode matches.
    Channel& channel =
        channels_.try_emplace(channel_key(header), header.channel_id, request.meeting, outbox_)
            .first->second;
    Member& member = enrol(channel, header.src_id, request.props.get("idty"));
    record_login(member, incoming, request.props.get("is_relogin") == "1");
    // The exchange also clears the notice, so later keep-alive answers no longer repeat the
    // address.
    if (const auto address = std::exchange(member.notices.new_public_address, std::nullopt)) {
      answer.public_addr_key = address->to_key();
    }
    answer.props.set("audiored", "1");
    answer.props.set("svr_uid", std::to_string(member.svr_uid));
    if (request.props.has("rtmp_arq_key")) {
      answer.props.set("rtmp_arq_key", request.props.get("rtmp_arq_key"));
    }
    for (const auto& [key, value] : login_policy_.props) answer.props.set(key, value);
  }
  // A refused login may have no channel to send through, so both outcomes are sent from here.
  outbox_.push_back({header.src_id, incoming.address_index, incoming.source,
                     make_relay_datagram(Command::kTurnRes, header.channel_id, header.dst_id,
                                         header.src_id, PPN::serialize(answer))});
}

uint32_t RelayCore::admit(const Incoming& incoming, const TurnReq_1& request) const {
  if (login_policy_.code != LoginResInfo::kOk) return login_policy_.code;

  if (const auto found = channels_.find(channel_key(incoming.header)); found != channels_.end()) {
    const Channel& channel = found->second;
    if (channel.is_meeting() != request.meeting) return LoginResInfo::kWrongMode;
    // A known member passes before either limit is checked; otherwise a repeat of its own login
    // could be refused in a full call.
    if (channel.members().contains(incoming.header.src_id)) return LoginResInfo::kOk;
    // Inactive members take no place in a two-party call. With a limit of 2, one active and one
    // inactive member leave room for another login; two active ones do not.
    size_t active = 0;
    for (const auto& [uid, member] : channel.members()) active += member.is_active();
    if (!channel.is_meeting() && active >= login_policy_.two_party_members) return kFull;
  }
  // A uid that is in two channels counts twice. With a limit of 1024, a login that finds 1023
  // members gets in and one that finds 1024 gets kFull.
  size_t total = 0;
  for (const auto& [key, channel] : channels_) total += channel.members().size();
  return total < login_policy_.max_members ? LoginResInfo::kOk : kFull;
}

// A client that has been restarted is a new member under an old uid.
Member& RelayCore::enrol(Channel& channel, uint64_t uid, const std::string& identity_text) {
  if (const auto known = channel.members().find(uid); known != channel.members().end()) {
    // The same identity text means the same run of the client, which keeps its record and its
    // svr_uid.
    if (known->second.identity_text == identity_text) return known->second;
    channel.members().erase(known);
    signalling_.push_all(channel);
  }

  // The client reads the number as a signed 32-bit one.
  if (last_svr_uid_ > std::numeric_limits<int32_t>::max() - kSvrUidStep) last_svr_uid_ = 0;
  last_svr_uid_ += kSvrUidStep;
  const SignallingParams params{channel.id(), uid, signalling_mask_};
  Member& member = channel.members().try_emplace(uid, params, last_svr_uid_).first->second;
  member.identity_text = identity_text;
  member.node_info.client_id = uid;
  member.node_info.flags.version = kProtocolVersion;
  // Text without a leading number gives 0, and the cast keeps the low 32 bits: 4294967301 becomes
  // 5.
  member.node_info.identity =
      static_cast<uint32_t>(std::strtoull(identity_text.c_str(), nullptr, 10));
  return member;
}

void RelayCore::on_member_datagram(Channel& channel, Member& member, const Incoming& incoming) {
  const Command command = incoming.header.command;
  member.last_heard_us = incoming.time_us;
  if (uses_chosen_relay(command)) member.current_path = incoming.address_index;
  // This shows that the login was completed, so a further login request on this path counts as new
  // at once. at() finds the path because verify_source has just done so.
  if (is_keep_alive(command) || command == Command::kEcho) {
    member.paths.at(incoming.address_index).confirmed = true;
  }

  switch (command) {
    case Command::kTurnRefresh:
      return answer_refresh(channel, member, incoming);
    case Command::kRefreshMultiReq:
      return answer_meeting_refresh(channel, member, incoming);
    case Command::kTurnRttReq:
      return answer_rtt_probe(channel, member, incoming);
    case Command::kConnectKcp:
      return RelaySignalling::on_connect(member);
    case Command::kPubSub:
      return signalling_.on_data(channel, member, incoming);
    case Command::kLogout:
      return on_logout(channel, member, incoming);
    default:
      // An inactive member still has its keep-alives and signalling answered, but its media and
      // other peer traffic reach nobody.
      if (!member.is_active()) return;
      return channel.is_meeting() ? route_in_meeting(channel, member, incoming)
                                  : forward_to_peer(channel, member, incoming);
  }
}

void RelayCore::on_logout(Channel& channel, const Member& member, const Incoming& incoming) {
  for (const Member* other : channel.others(member)) {
    channel.forward(*other, channel.is_meeting() ? other->current_path : incoming.address_index,
                    incoming.datagram);
  }
  // The parameter member refers to the record erased here and must not be used below.
  channel.members().erase(incoming.header.src_id);
  signalling_.push_all(channel);
  // This comes last because it destroys channel, which the steps above still use.
  if (channel.members().empty()) channels_.erase(channel_key(incoming.header));
}

}  // namespace plax::service
