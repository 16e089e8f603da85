#include "engine/session/hole_punch.h"

#include <algorithm>
#include <utility>

#include "base/clock.h"
#include "base/engine_log.h"

namespace plax {
namespace {

using Rank = PeerAddresses::Rank;

std::span<const uint64_t> kept_addresses(const SuperCallEcho& echo) {
  const std::span<const uint64_t> all = echo.local_addr_keys;
  return all.first(std::min(all.size(), HolePunch::kMaxPeerAddresses));
}

}  // namespace

HolePunch::HolePunch(const SessionServices& services, PeerAddresses& peer,
                     std::function<void()> on_direct, std::function<void(int64_t)> on_quiet)
    : context_(services.context),
      route_(services.route),
      peer_(peer),
      on_direct_(std::move(on_direct)),
      on_quiet_(std::move(on_quiet)),
      timer_(context_.loop),
      again_timer_(context_.loop),
      quiet_timer_(context_.loop) {
  CommandTable& commands = services.commands;
  commands.add(Command::kPunchReq, Senders::kPeerPunch, this, &HolePunch::handle_p2p_punch_req);
  commands.add(Command::kPunchRes, Senders::kPeerPunch, this, &HolePunch::handle_p2p_punch_res);
}

void HolePunch::learn_addresses(const SuperCallEcho& echo, bool net_type_changed) {
  if (context_.config.punching && addresses_changed(echo, net_type_changed)) {
    ELOG(kInfo, "[VOIP]PUNCHAGAIN");
    // What the running round punches is void; the new list starts a round of its own.
    void_path();
  }
  peer_.announce(kept_addresses(echo), Net::InetAddress::from_key(echo.public_addr_key));
}

bool HolePunch::addresses_changed(const SuperCallEcho& echo, bool net_type_changed) const {
  const Net::InetAddress& public_addr = peer_.public_addr();
  if (public_addr != Net::InetAddress() && public_addr.to_key() != echo.public_addr_key) {
    return true;
  }
  const std::span<const uint64_t> known = peer_.local_keys();
  const std::span<const uint64_t> kept = kept_addresses(echo);
  return !known.empty() && !kept.empty() &&
         (net_type_changed || !std::ranges::is_permutation(known, kept));
}

void HolePunch::start() {
  const bool met_again = std::exchange(met_before_relogin_, false);
  if (!context_.config.punching) {
    ELOG(kInfo, "[VOIP]no p2p, turn now");
  } else if (met_again &&
             (timer_.active() || state_ == PunchState::kDirect || state_ == PunchState::kGivenUp)) {
    // The path that our relogin kept, or the round under way, goes on. The relays may have
    // changed, so a kept direct path is compared with them again.
    if (state_ == PunchState::kDirect) on_direct_();
  } else if (state_ == PunchState::kRelay || state_ == PunchState::kPunchAgain) {
    start_p2p_punch_timer();
  } else {
    set_state(PunchState::kRelay);
    call_if_set(context_.callbacks.on_p2p_state, LinkType::kRelayFallback);
  }
}

void HolePunch::restart_if_void() {
  if (state_ != PunchState::kPunchAgain || timer_.active() || again_timer_.active()) return;
  const int64_t now = now_ms();
  if (const int64_t wait_ms = wait_for_round_ms(now); wait_ms > 0) {
    again_timer_.start(wait_ms, [this] { restart_if_void(); });
    return;
  }
  credit_earned_ms_ = std::max(credit_earned_ms_, now) + round_ms();
  set_state(PunchState::kRelay);
  start_p2p_punch_timer();
}

void HolePunch::forget_peer() {
  reset();
  // The new one's addresses are punched as a changed list is.
  if (context_.config.punching) set_state(PunchState::kPunchAgain);
}

void HolePunch::on_relogin() {
  met_before_relogin_ = true;
}

void HolePunch::on_own_addresses(const Net::InetAddress& public_addr,
                                 std::span<const uint64_t> local_keys) {
  const bool changed = own_ && (own_->public_addr != public_addr ||
                                !std::ranges::is_permutation(own_->local_keys, local_keys));
  own_ = OwnAddresses{public_addr, {local_keys.begin(), local_keys.end()}};
  if (!changed || !context_.config.punching || !peer_.known()) return;
  ELOG(kInfo, "[VOIP]own addresses changed to %s, punch again", public_addr.to_string().c_str());
  // The peer punches the new ones as our echo reaches it, and our round must run beside its own.
  void_path();
  restart_if_void();
}

// Only a datagram from an announced address moves the path, and only off the public host's other
// port: nothing from that host's other ports is taken as the peer's while we are direct, however
// quiet our path is. Such a port speaks for whoever is at the peer's host, and whoever gets our
// punch there can answer it. A NAT of the peer's that has moved is learnt from the peer's own
// echo, which its side sends once its path has gone quiet and its login has found the new address.
void HolePunch::on_peer_datagram(const Net::InetAddress& from, bool taken) {
  if (!peer_send_addr_ || !taken) return;
  if (from == *peer_send_addr_) {
    destination_heard_ms_ = now_ms();
    // What the relay brought of the peer's media before it went direct may still come meanwhile.
    const bool relay_quiet = !relay_media_ms_ || destination_heard_ms_ - *relay_media_ms_ >=
                                                     context_.timing.quiet_path_ms;
    if (state_ != PunchState::kDirect && public_host_port_answered_ms_ && relay_quiet) go_direct();
    if (state_ == PunchState::kDirect && std::exchange(quiet_told_, false)) {
      watch_for_quiet(destination_heard_ms_);
    }
    return;
  }
  if (state_ == PunchState::kDirect && outranks_destination(from)) {
    take_destination(from, "a datagram");
  }
}

// The relay sends us the peer's media only from the peer itself, which sends it there only while
// its own path to us is not direct.
void HolePunch::on_relay_media() {
  const int64_t now = now_ms();
  relay_media_ms_ = now;
  if (!peer_send_addr_ || peer_.rank(*peer_send_addr_) != Rank::kPublicHost) return;
  if (state_ == PunchState::kDirect) {
    give_up_public_host_port("while our media went there");
  } else if (public_host_port_answered_ms_ &&
             now - *public_host_port_answered_ms_ > kRelayMediaAfterAnswerMs) {
    give_up_public_host_port("long after its answer");
  }
}

void HolePunch::give_up() {
  if (peer_send_addr_ && peer_.rank(*peer_send_addr_) == Rank::kPublicHost) {
    set_destination(std::nullopt);
  }
  set_state(PunchState::kGivenUp);
}

void HolePunch::reset() {
  timer_.stop();
  again_timer_.stop();
  peer_.clear();
  set_destination(std::nullopt);
  public_host_port_answered_ms_.reset();
  quiet_told_ = false;
  last_quiet_told_ms_.reset();
  relay_media_ms_.reset();
  met_before_relogin_ = false;
  set_state(PunchState::kRelay);
}

int64_t HolePunch::round_ms() const {
  return context_.timing.punch_ms * static_cast<int64_t>(context_.timing.punch_retries);
}

int64_t HolePunch::wait_for_round_ms(int64_t now_ms) const {
  const int64_t credit_wait_ms = credit_earned_ms_ - now_ms - (kRoundCredit - 1) * round_ms();
  const int64_t firing_wait_ms =
      last_firing_ms_ ? *last_firing_ms_ + context_.timing.punch_ms - now_ms : 0;
  return std::max<int64_t>({0, credit_wait_ms, firing_wait_ms});
}

void HolePunch::void_path() {
  timer_.stop();
  set_destination(std::nullopt);
  public_host_port_answered_ms_.reset();
  peer_.on_path_void();
  set_state(PunchState::kPunchAgain);
}

void HolePunch::start_p2p_punch_timer() {
  ELOG_SINK(kDebug, "[VOIP]SessionThread::start_p2p_punch_timer()");
  firings_in_round_ = 0;
  peer_.close_public_host_ports();
  send_p2p_punch_req();
  timer_.start(
      context_.timing.punch_ms, context_.timing.punch_retries, [this] { send_p2p_punch_req(); },
      [this] { turn_now(); });
}

void HolePunch::send_p2p_punch_req() {
  last_firing_ms_ = now_ms();
  if (++firings_in_round_ == kFiringsBeforePublicHostPorts) peer_.open_public_host_ports();
  const auto punch = [this](const Net::InetAddress& to, const char* log_text) {
    if (to.port() == 0) return;
    ELOG(kDebug, "[VOIP]SessionThread::send_p2p_punch_req: %s: %s", log_text,
         to.to_string().c_str());
    route_.send_packet(to, route_.header(Command::kPunchReq), UDPHoleReq());
  };
  for (const uint64_t key : peer_.local_keys()) {
    punch(Net::InetAddress::from_key(key), "send_p2p_punch Send P2P Punch to IP (in)");
  }
  punch(peer_.public_addr(), "send_p2p_punch Send P2P Punch to IP (out)");
  if (peer_send_addr_) punch(*peer_send_addr_, "Send P2P Punch to IP(recv punch ip)");
}

void HolePunch::handle_p2p_punch_req(const RecvPacket& packet) {
  peer_.heard_punch(packet.from);
  if (!peer_send_addr_) {
    set_destination(packet.from);
  } else if (outranks_destination(packet.from)) {
    take_destination(packet.from, "a punch");
  }
  ELOG(kDebug, "[VOIP]SessionThread::handle_p2p_punch_req: Peer ip: %s peer_send_addr = %s",
       packet.from.to_string().c_str(), peer_send_addr_->to_string().c_str());
  route_.send_packet(packet.from, route_.header(Command::kPunchRes), UDPHoleRes());
}

void HolePunch::handle_p2p_punch_res(const RecvPacket& packet) {
  ELOG(kDebug,
       "[VOIP]SessionThread::handle_p2p_punch_res: Peer ip: %s ,peer_send_addr: %s, "
       "p2p_punch_state :%d",
       packet.from.to_string().c_str(),
       peer_send_addr_.value_or(Net::InetAddress()).to_string().c_str(), static_cast<int>(state_));
  const Net::InetAddress& from = packet.from;
  peer_.heard_punch(from);
  if (outranks_destination(from)) take_destination(from, "an answer");
  if (from != peer_send_addr_ || state_ == PunchState::kDirect) return;
  // Anyone at the peer's host could answer from there; the peer's own datagrams must come too.
  if (peer_.rank(from) == Rank::kPublicHost) {
    if (!public_host_port_answered_ms_) public_host_port_answered_ms_ = now_ms();
    return;
  }
  go_direct();
}

bool HolePunch::outranks_destination(const Net::InetAddress& from) const {
  return peer_send_addr_ && peer_.rank(*peer_send_addr_) == Rank::kPublicHost &&
         peer_.rank(from) == Rank::kAnnounced;
}

void HolePunch::take_destination(const Net::InetAddress& peer, const char* log_text) {
  ELOG(kInfo, "[VOIP]the peer's path is now %s, by %s from there, in place of %s",
       peer.to_string().c_str(), log_text,
       peer_send_addr_.value_or(Net::InetAddress()).to_string().c_str());
  set_destination(peer);
  public_host_port_answered_ms_.reset();
  if (state_ != PunchState::kDirect) return;
  destination_heard_ms_ = now_ms();
  set_state(PunchState::kDirect);
}

void HolePunch::give_up_public_host_port(const char* log_text) {
  ELOG(kInfo,
       "[VOIP]the peer's media came through the relay %s: %s is not the peer's, given up for the "
       "round",
       log_text, peer_send_addr_->to_string().c_str());
  peer_.give_up_port(*peer_send_addr_);
  set_destination(std::nullopt);
  public_host_port_answered_ms_.reset();
  if (state_ != PunchState::kDirect) return;
  set_state(PunchState::kRelay);
  call_if_set(context_.callbacks.on_p2p_state, LinkType::kRelayFallback);
}

void HolePunch::go_direct() {
  timer_.stop();
  again_timer_.stop();
  public_host_port_answered_ms_.reset();
  peer_.close_public_host_ports();
  destination_heard_ms_ = now_ms();
  set_state(PunchState::kDirect);
  quiet_told_ = false;
  last_quiet_told_ms_.reset();
  watch_for_quiet(destination_heard_ms_);
  ELOG(kInfo, "[VOIP]my p2p now");
  ELOG(kDebug, "[VOIP]SessionThread::handle_p2p_punch_res: P2P SUCCESS now");
  on_direct_();
  call_if_set(context_.callbacks.on_p2p_state, LinkType::kDirect);
}

// A peer's media, or its round-trip probes and answers when it sends none, keep the path busy. Each
// quiet is told once, and the next is watched for only once the path is heard again and a refresh
// period has passed, so that a peer that has left, or one that sends only its probes, costs no more
// than the refreshes that we send anyway.
void HolePunch::watch_for_quiet(int64_t now_ms) {
  int64_t due_ms = destination_heard_ms_ + context_.timing.quiet_path_ms;
  if (last_quiet_told_ms_) {
    due_ms = std::max(due_ms, *last_quiet_told_ms_ + context_.timing.refresh_ms);
  }
  quiet_timer_.start(std::max<int64_t>(0, due_ms - now_ms), [this] { check_quiet(); });
}

void HolePunch::check_quiet() {
  if (state_ != PunchState::kDirect) return;
  const int64_t now = now_ms();
  const int64_t quiet_ms = now - destination_heard_ms_;
  if (quiet_ms < context_.timing.quiet_path_ms) return watch_for_quiet(now);
  quiet_told_ = true;
  last_quiet_told_ms_ = now;
  ELOG(kInfo, "[VOIP]the peer's path %s has been quiet for %" PRId64 " ms",
       peer_send_addr_.value_or(Net::InetAddress()).to_string().c_str(), quiet_ms);
  call_if_set(on_quiet_, destination_heard_ms_);
}

void HolePunch::turn_now() {
  ELOG(kInfo, "[VOIP]turn now");
  set_destination(std::nullopt);
  public_host_port_answered_ms_.reset();
  peer_.close_public_host_ports();
  set_state(PunchState::kRelay);
  call_if_set(context_.callbacks.on_p2p_state, LinkType::kRelayFallback);
}

void HolePunch::set_destination(const std::optional<Net::InetAddress>& peer) {
  peer_send_addr_ = peer;
  peer_.set_destination(peer);
}

void HolePunch::set_state(PunchState state) {
  state_ = state;
  if (state != PunchState::kDirect) quiet_timer_.stop();
  const auto direct_peer = state == PunchState::kDirect ? peer_send_addr_ : std::nullopt;
  peer_.set_direct(direct_peer);
  route_.set_direct_peer(direct_peer);
}

}  // namespace plax
