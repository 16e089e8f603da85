#include "engine/session/peer_echo.h"

#include "base/clock.h"
#include "base/engine_log.h"
#include "engine/protocol/media_messages.h"
#include "engine/protocol/preference.h"
#include "net/local_addresses.h"

namespace plax {

PeerEcho::PeerEcho(const SessionServices& services, MediaPlane& media, TurnServers& servers,
                   HolePunch& punch, PathSelection& selection)
    : context_(services.context),
      route_(services.route),
      media_(media),
      servers_(servers),
      punch_(punch),
      selection_(selection),
      capabilities_(context_.config.capabilities),
      heart_timer_(context_.loop) {
  CommandTable& commands = services.commands;
  commands.add(Command::kEcho, Senders::kRelay, this, &PeerEcho::handle_turn_echo);
  commands.add(Command::kEchoHeart, Senders::kRelay, this, &PeerEcho::handle_turn_echo_heart);
  commands.add(Command::kAppData, Senders::kAnyKnown, this, &PeerEcho::handle_turn_app_data);
}

void PeerEcho::on_logged_in(const Net::InetAddress& public_addr) {
  public_addr_ = public_addr;
  if (!context_.config.punching) return;
  local_addr_keys_.clear();
  // The peer punches no more of them than it keeps, so those that it would drop are not sent.
  for (const auto& address : Net::collect_local_addresses(route_.socket().local_address().port())) {
    if (local_addr_keys_.size() == HolePunch::kMaxPeerAddresses) {
      ELOG(kInfo, "[VOIP]Local ip = %s left out, %zu are offered", address.to_string().c_str(),
           local_addr_keys_.size());
      continue;
    }
    ELOG(kInfo, "[VOIP]Local ip = %s", address.to_string().c_str());
    local_addr_keys_.push_back(address.to_key());
  }
  if (local_addr_keys_.empty()) ELOG(kInfo, "[VOIP]need p2p punching, but local addr is empty");
  punch_.on_own_addresses(public_addr_, local_addr_keys_);
}

void PeerEcho::start_echoing(TurnServer& server) {
  if (context_.config.meeting) return;
  send_turn_echo(server.path());
  server.echo_timer.start(context_.timing.echo_ms,
                          [this, &server] { send_turn_echo(server.path()); });
  // The next media packet ends these echoes too.
  first_media_received_ = false;
}

void PeerEcho::on_media_received() {
  if (context_.config.meeting || first_media_received_ || first_media_received_.exchange(true))
    return;
  context_.post([this] { change_to_heartbeat(); });
}

void PeerEcho::reset() {
  heart_timer_.stop();
  first_media_received_ = false;
}

void PeerEcho::change_to_heartbeat() {
  if (!first_media_received_) return;  // A login came in between.
  for (TurnServer& server : servers_) server.stop_turn_echo_timer();
  ELOG_SINK(kDebug, "[VOIP]SessionThread::start_supercall_echo_heart_timer()");
  heart_timer_.start(context_.timing.echo_heart_ms, [this] { send_turn_echo_heart(); });
}

PeerState PeerEcho::own_state() const {
  return {context_.config.net_type, punch_.link_type(), context_.config.os_type, capabilities_};
}

void PeerEcho::send_turn_echo(const RelayPath& path) {
  if (context_.turn_channel_state == ChannelState::kDisconnected) return;
  SuperCallEcho echo;
  echo.state = own_state();
  echo.adaptive_fec = context_.strategy().adaptive_fec;
  echo.local_addr_keys = local_addr_keys_;
  echo.public_addr_key = public_addr_.to_key();
  echo.props.set("i", std::to_string(context_.identity_ms));
  route_.send_to_relay(path, Command::kEcho, echo);
}

void PeerEcho::send_turn_echo_heart() {
  const MediaStatus status = media_.status();
  SuperCallEchoHeart heart;
  heart.state = own_state();
  heart.audio_loss = static_cast<uint8_t>(status.audio_loss);
  heart.video_loss = static_cast<uint8_t>(status.video_loss);
  heart.props.set("i", std::to_string(context_.identity_ms));
  if (servers_.relay_selected()) heart.props.set("sel", "1");
  route_.send_to_relay(Command::kEchoHeart, heart);
}

bool PeerEcho::accepts(const RecvPacket& packet) const {
  if (context_.config.meeting || context_.turn_channel_state == ChannelState::kDisconnected) {
    return false;
  }
  const bool for_this_call = packet.header.channel_id == context_.config.channel_id;
  if (!for_this_call) ELOG(kFatal, "[VOIP]handle turn echo dst_id error!!!!!!");
  return for_this_call;
}

void PeerEcho::handle_turn_echo(const RecvPacket& packet) {
  if (!accepts(packet)) return;
  const SUPER_HEADER& header = packet.header;
  const auto parsed = packet.parse<SuperCallEcho>();
  if (!parsed) return;
  const SuperCallEcho& echo = *parsed;
  const std::string identity = identity_in(echo.props);
  const Said said{echo.state, echo};
  const bool first = context_.turn_channel_state == ChannelState::kLoggedIn;

  if (!media_.find_member(header.src_id)) {
    if (!may_join(header, identity, said)) return servers_.count_turn_recv(packet);
    join(header, identity, said, /*rejoin=*/false, "Join now");
  } else if (const auto told = said_identity(echo.props);
             hear_member(header, told, said) && told && *told != peer_identity_) {
    join(header, *told, said, /*rejoin=*/true, "Join again[exception exit]");
    selection_.repeat_choice();
  }
  if (is_shown(header.src_id)) {
    punch_.learn_addresses(echo, net_type_changed(echo.state));
    note_peer_echo(now_ms());
  }
  take_state(packet, echo.state);

  if (first) {
    servers_.follow(packet);
    report_peer_net_info(header, echo.state);
    connect(header.version);
    selection_.start_relay_probing(header.src_id);
  } else {
    report_new_peer(header);
    punch_.restart_if_void();
    if (is_shown(header.src_id)) answer_echo();
  }
}

// A peer echoes from each login until our media reaches it, and sends heartbeats from then on, so
// a pause in its echoes ends a round of them. A peer that never gets our media, as when we send
// none, echoes for the whole call in one round; so does a relay that repeats its echoes.
void PeerEcho::note_peer_echo(int64_t now) {
  const int64_t gap_ms = int64_t{kEchoRoundGapPeriods} * context_.timing.echo_ms;
  if (!shown_->echo_ms || now - *shown_->echo_ms >= gap_ms) {
    shown_->answered_ms.reset();
    shown_->round_heard = false;
  }
  shown_->echo_ms = now;
}

// The shown peer echoes while we send only heartbeats: it has logged in again, and holds its media
// back until it hears from us. Our next heartbeat may be a whole period away, so one goes now. The
// link may lose it, so the round is answered again, at most once in kEchoAnswerPeriods echo
// periods, until its media shows that it has heard us: from then on what follows of the round asks
// nothing new, and heartbeats keep their period. The round may have begun while we still echoed,
// when the peer logged in again soon after it had first heard our media; such a round is answered
// once. A heartbeat says nothing of where we may be reached, nor does any media go with it, so an
// echo in the peer's name from anyone else gets no more than our heartbeats say already.
void PeerEcho::answer_echo() {
  if (!heart_timer_.active()) return;  // Our own echoes may still go out.
  const int64_t now = now_ms();
  if (shown_->answered_ms) {
    const int64_t pace_ms = int64_t{kEchoAnswerPeriods} * context_.timing.echo_ms;
    if (shown_->round_heard || now - *shown_->answered_ms < pace_ms) return;
  }
  shown_->answered_ms = now;
  send_turn_echo_heart();
}

// A heartbeat comes first when we started afresh and the peer never noticed that we were gone.
void PeerEcho::handle_turn_echo_heart(const RecvPacket& packet) {
  if (!accepts(packet)) return;
  const SUPER_HEADER& header = packet.header;
  const auto parsed = packet.parse<SuperCallEchoHeart>();
  if (!parsed) return;
  const SuperCallEchoHeart& heart = *parsed;
  const Said said{heart.state, std::nullopt};
  const bool first = context_.turn_channel_state == ChannelState::kLoggedIn;
  const bool new_id = !media_.find_member(header.src_id);
  if (new_id && !may_join(header, identity_in(heart.props), said)) {
    return servers_.count_turn_recv(packet);
  }
  if (!heart.props.get("sel").empty()) selection_.select_server_by_addr(packet);

  if (new_id) {
    join(header, identity_in(heart.props), said, /*rejoin=*/false, "Join [self exception exit]");
    if (first) report_peer_net_info(header, heart.state);
  } else {
    hear_member(header, said_identity(heart.props), said);
  }
  take_state(packet, heart.state);
  if (first) {
    connect(std::nullopt);
  } else {
    report_new_peer(header);
  }
  media_.on_peer_loss_report(heart.audio_loss, heart.video_loss);
}

// Nothing takes the payload; it only shows that its sender is alive.
void PeerEcho::handle_turn_app_data(const RecvPacket& packet) {
  if (context_.turn_channel_state != ChannelState::kConnected) return;
  const auto body = packet.parse<TurnData>();
  if (!body) return;
  if (!body->data.empty()) return media_.on_member_heard(packet.header.src_id);
  if (!empty_app_data_.admit(now_ms())) return;
  ELOG(kError,
       "[VOIP] handle_turn_app_data error !!!, header.src_id = %" PRIu64
       ", header.version = %d; %" PRIu64 " such lines held back",
       packet.header.src_id, packet.header.version, empty_app_data_.held_back());
}

bool PeerEcho::may_join(const SUPER_HEADER& header, const std::string& identity, const Said& said) {
  if (!shown_ || shown_->uid == header.src_id) return true;
  const int64_t now = now_ms();
  const int64_t quiet_ms = now - shown_->heard_ms;
  if (quiet_ms >= kShownPeerQuietMs) return true;
  // Its media may yet show it, under the identity and with the addresses that it said: a peer that
  // hears our media sends no echo any more.
  Said known;
  if (kept_out_ && kept_out_->uid == header.src_id) known = std::move(kept_out_->said);
  known.update(said);
  kept_out_ = Shown{header.src_id, identity, now, now, std::move(known)};
  if (kept_out_ids_.admit(now)) {
    ELOG(kWarning,
         "[VOIP]Client ID = %" PRIu64 " kept out: the peer %" PRIu64 " was heard %" PRId64
         " ms ago, %" PRIu64 " echoes of new ids kept out since the last line",
         header.src_id, shown_->uid, quiet_ms, kept_out_ids_.held_back() + 1);
  }
  return false;
}

void PeerEcho::on_member_media(const SUPER_HEADER& header) {
  if (context_.config.meeting) return;
  // An id that no echo has shown yet comes in by its media only in the place of another.
  if (!shown_ && !media_.find_member(header.src_id)) return;
  if (hear_member(header, std::nullopt, {}, /*by_media=*/true)) report_new_peer(header);
}

void PeerEcho::join(const SUPER_HEADER& header, const std::string& identity, const Said& said,
                    bool rejoin, const char* log_text) {
  const NetType net_type = said.state ? said.state->net_type : NetType::kUnknown;
  ELOG(kInfo, "[VOIP]Client ID = %" PRIu64 " %s, identity = %s, version = %d, net_type = %d",
       header.src_id, log_text, identity.c_str(), header.version, static_cast<int>(net_type));
  show(header, identity, said, rejoin);
}

// The member is made afresh, and becomes the one that the call shows. Another id, or another
// session under the shown one, is a new peer.
void PeerEcho::show(const SUPER_HEADER& header, const std::string& identity, const Said& said,
                    bool rejoin) {
  const bool new_peer = shown_ && (shown_->uid != header.src_id || shown_->identity != identity);
  const bool reported = shown_ && !new_peer && shown_->reported;
  // What this session said while another was shown, or before it was put out.
  Said known;
  for (const std::optional<Shown>* earlier : {&shown_, &displaced_, &kept_out_}) {
    if (*earlier && (*earlier)->uid == header.src_id && (*earlier)->identity == identity) {
      known = (*earlier)->said;
    }
  }
  known.update(said);
  peer_identity_ = identity;
  if (shown_ && shown_->uid != header.src_id) displaced_ = std::move(shown_);
  const int64_t now = now_ms();
  shown_ = Shown{header.src_id, identity, now, now, std::move(known), reported};
  media_.add_member(header.src_id, header.version, rejoin);
  if (new_peer) meet_new_peer();
}

// Nothing of the peer before speaks for this one: neither the addresses that it announced and
// punched from, nor the path to it, nor the video codec agreed on with it.
void PeerEcho::meet_new_peer() {
  punch_.forget_peer();
  peer_ = {};
  capabilities_.video_codec_list = context_.config.capabilities.video_codec_list;
  // Without an echo of its own yet, its first one starts the punching; so does the call's
  // connecting, as after the one before logged out.
  if (shown_->said.echo) {
    punch_.learn_addresses(*shown_->said.echo, /*net_type_changed=*/false);
    if (context_.turn_channel_state == ChannelState::kConnected) punch_.restart_if_void();
  }
  echo_again();
}

// The new peer may never have had our echo, the only word of where we may be reached, and it
// takes no punch from where it does not know: we echo through the relay in use as at the call's
// start, until media comes.
void PeerEcho::echo_again() {
  const Net::InetAddress in_use = route_.relay().turn_addr;
  for (TurnServer& server : servers_) {
    if (server.answered && !server.failure && server.attempts.lists(in_use)) start_echoing(server);
  }
}

bool PeerEcho::hear_member(const SUPER_HEADER& header, const std::optional<std::string>& identity,
                           const Said& said, bool by_media) {
  const int64_t now = now_ms();
  if (shown_ && shown_->uid == header.src_id) {
    shown_->heard_ms = now;
    if (by_media) {
      shown_->media_ms = now;
      shown_->round_heard = true;
    }
    shown_->said.update(said);
    return true;
  }
  // Media is weighed against media only, so that echoes alone never hold the place against it.
  const int64_t quiet_ms = shown_ ? now - (by_media ? shown_->media_ms : shown_->heard_ms) : 0;
  if (shown_ && quiet_ms < kShownPeerQuietMs) return false;
  std::string taken = identity ? *identity : peer_identity_;
  if (!identity) {
    for (const std::optional<Shown>* known : {&displaced_, &kept_out_}) {
      if (*known && (*known)->uid == header.src_id) taken = (*known)->identity;
    }
  }
  ELOG(kInfo,
       "[VOIP]Client ID = %" PRIu64 " Join again[in place of %" PRIu64 ", quiet for %" PRId64
       " ms], identity = %s, version = %d",
       header.src_id, shown_ ? shown_->uid : 0, quiet_ms, taken.c_str(), header.version);
  // The call let the member go when the other took its place, so it joins as a new one.
  show(header, taken, said, /*rejoin=*/false);
  return true;
}

void PeerEcho::connect(std::optional<uint8_t> echo_version) {
  context_.turn_channel_state = ChannelState::kConnected;
  media_.on_peer_connected(echo_version);
  punch_.start();
  selection_.start_rtt_req_timer();
}

void PeerEcho::report_new_peer(const SUPER_HEADER& header) {
  if (!is_shown(header.src_id) || shown_->reported || !shown_->said.state) return;
  report_peer_net_info(header, *shown_->said.state);
}

void PeerEcho::report_peer_net_info(const SUPER_HEADER& header, const PeerState& peer) {
  if (is_shown(header.src_id)) shown_->reported = true;
  capabilities_.video_codec_list =
      pick_common_preference(capabilities_.video_codec_list, peer.capabilities.video_codec_list);
  call_if_set(context_.callbacks.on_connect,
              ConnectInfo{.peer_id = header.src_id,
                          .call_mode = context_.call_mode,
                          .video_codec = capabilities_.video_codec_list,
                          .video_size = peer.capabilities.video_size,
                          .audio_codec_list = peer.capabilities.audio_codec_list,
                          .own_version = kProtocolVersion,
                          .other_ver = header.version,
                          .other_net_type = peer.net_type,
                          .other_screen = peer.capabilities.screen,
                          .other_os = peer.os_type});
  context_.report_initial_net_state(header.src_id);
}

bool PeerEcho::net_type_changed(const PeerState& peer) const {
  return peer_.net_type != NetType::kUnknown && peer_.net_type != peer.net_type;
}

void PeerEcho::take_state(const RecvPacket& packet, const PeerState& peer) {
  servers_.count_turn_recv(packet);
  media_.on_member_heard(packet.header.src_id);
  if (MemberFacts* facts = media_.find_member(packet.header.src_id)) {
    facts->net_type = peer.net_type;
    facts->os_type = peer.os_type;
  }
  if (peer.link_type > LinkType::kRelay && peer.link_type != peer_.link_type) {
    ELOG(kInfo, "[VOIP]other p2p now");
  }
  if (net_type_changed(peer)) {
    ELOG(kInfo, "[VOIP]other net type change to %d", static_cast<int>(peer.net_type));
    call_if_set(context_.callbacks.on_peer_net_type_change, peer.net_type);
  }
  media_.on_peer_net_type(peer.net_type);
  peer_ = peer;
}

void PeerEcho::Said::update(const Said& newer) {
  if (newer.state) state = newer.state;
  if (newer.echo) echo = newer.echo;
}

std::string PeerEcho::identity_in(const PPN::PROPERTIES& props) const {
  return said_identity(props).value_or(peer_identity_);
}

// Old peers send none.
std::optional<std::string> PeerEcho::said_identity(const PPN::PROPERTIES& props) {
  std::string identity = props.get("i");
  if (identity.empty()) return std::nullopt;
  return identity;
}

}  // namespace plax
