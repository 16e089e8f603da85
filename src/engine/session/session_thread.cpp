/*
 * Builds a session out of its parts, moves the host's requests onto the session thread and ends
 * the parts in a fixed order. Login, relogin, logout and a new live URL are posted as tasks, so
 * that their handlers run one after another on the thread that also reads the sockets. Datagrams
 * of both sockets meet in one command table, which is told whether they came from the loopback
 * one. Every way out, the logout handler and the destructor included, leads through stop_loop().
 */
#include "engine/session/session_thread.h"

#include <utility>

#include "base/clock.h"
#include "base/engine_log.h"
#include "net/proxy_info.h"

namespace plax {
namespace {

// 8 << 20 is 8,388,608 bytes, or 8 MiB. This is a request: an operating system may cap what a
// socket gets.
constexpr int kSocketBufferBytes = 8 << 20;

// An empty ProxyInfo means a direct connection. A configured proxy that does not count as enabled
// is logged and still handed back, so the socket is opened with it.
Net::ProxyInfo proxy_of(const SessionConfig& config) {
  if (!config.use_socks5) return {};
  const Socks5ProxyInfo& socks5 = config.socks5;
  Net::ProxyInfo proxy(socks5.type, socks5.address, socks5.user, socks5.password);
  if (!proxy.is_enabled()) ELOG(kInfo, "[VOIP]The socks5 proxy address is error");
  return proxy;
}

}  // namespace

// The parts refer to each other in a ring. Where one needs another that is built later, it gets a
// lambda over `this` that looks the part up when called: `senders_` asks `media_`, and `punch_`
// reaches `selection_` and `keep_alive_`. So none of these may be called during construction.
// Members are built in the order in which the header declares them, whatever the order here, so a
// part must stay declared below those it is handed by reference.
SessionThreadPLAX::SessionThreadPLAX(SessionConfig config, SessionCallbacks callbacks,
                                     const MediaPlaneFactory& make_media,
                                     const SessionTiming& timing)
    : loop_thread_(
          "[engine]session_thread", [this](Net::EventLoop&) { setup_session(); },
          [](Net::EventLoop&) { ELOG(kInfo, "[VOIP]exit_session_thread"); }),
      context_(std::move(config), std::move(callbacks), timing, loop_thread_.loop()),
      socket_(context_.loop, receiver(/*local=*/false)),
      notify_socket_(context_.loop, receiver(/*local=*/true)),
      route_(context_, socket_),
      senders_(context_.config,
               [this](uint64_t uid) { return media_->find_member(uid) != nullptr; }),
      commands_(context_, senders_, workers_),
      services_{
          .context = context_,
          .route = route_,
          .commands = commands_,
          .workers = workers_,
          .on_media_received = [this] { echo_.on_media_received(); },
          .on_member_media = [this](const SUPER_HEADER& header) { echo_.on_member_media(header); },
          .on_monitor_tick = [this](int p2p_srtt8) { selection_.on_monitor_tick(p2p_srtt8); }},
      media_(make_media(services_)),
      servers_(context_, route_),
      bypass_live_(services_, *media_, senders_),
      punch_(
          services_, senders_.peer(), [this] { selection_.on_direct_path(); },
          [this](int64_t quiet_since_ms) { keep_alive_.refresh_now(quiet_since_ms); }),
      selection_(services_, *media_, servers_, punch_),
      echo_(services_, *media_, servers_, punch_, selection_),
      login_(services_, *media_, servers_, bypass_live_,
             {.on_relay_accepted =
                  [this](TurnServer& server) {
                    echo_.start_echoing(server);
                    keep_alive_.start_refreshing(server);
                  },
              .on_logged_in =
                  [this] {
                    echo_.on_logged_in(login_.public_addr());
                    keep_alive_.start_silence_check();
                  }}),
      keep_alive_(services_, *media_, servers_, login_, bypass_live_, punch_) {
  // Set here and not in the list above, because `punch_` is built after `senders_`.
  senders_.set_peer_datagram_observer(
      [this](const Net::InetAddress& from, bool taken) { punch_.on_peer_datagram(from, taken); });
  senders_.set_relay_media_observer([this] { punch_.on_relay_media(); });
}

// Members are destroyed from the last declared to the first, so `loop_thread_` would outlive the
// parts its handlers use. The thread has to be at an end before the first of them goes.
SessionThreadPLAX::~SessionThreadPLAX() {
  stop_loop();
  ELOG(kInfo, "[VOIP]SessionThread::~SessionThread()");
}

bool SessionThreadPLAX::start() {
  return loop_thread_.start_loop() != nullptr;
}

// Sources go first: the loop feeds the workers, and both feed the pacer, which writes to the
// socket. Nothing is freed here, since a handler further up the session thread's stack may still be
// at work.
void SessionThreadPLAX::stop_loop() {
  // Raised before anything is stopped, so that other threads can see the session ending while the
  // steps below are still under way.
  context_.logouting = true;
  // Kept outside the once-block. A logout gets here on the session thread, which cannot wait for
  // its own end; the destructor's later call, from another thread, must stop it again to do so.
  loop_thread_.stop();
  // A caller that arrives while another is inside waits for it, so neither returns with a socket
  // still open.
  std::call_once(stopped_, [this] {
    ELOG_SINK(kDebug, "SessionThread::stop_loop--begin");
    workers_.stop_all();
    media_->stop();
    socket_.close();
    notify_socket_.close();
    context_.logged_in = false;
    context_.turn_channel_state = ChannelState::kDisconnected;
    ELOG_SINK(kDebug, "SessionThread::stop_loop--end");
  });
}

void SessionThreadPLAX::login() {
  context_.post([this] {
    ELOG(kInfo, "[VOIP]handle_login");
    login_.login();
  });
}

void SessionThreadPLAX::relogin() {
  // One that still waits starts the relay requests over after this ask too, so that a host asking
  // faster than the session thread logs in cannot pile relogins up behind it.
  if (relogin_waiting_.exchange(true)) return;
  context_.post([this] {
    // Cleared before the work, not after it: an ask that comes while the relogin runs is then
    // posted anew and not lost.
    relogin_waiting_ = false;
    handle_relogin();
  });
}

void SessionThreadPLAX::logout(const LogoutReq& playout) {
  // `playout` is captured by value, since the caller's object may be gone when the task runs.
  context_.post([this, playout] { handle_logout(playout); });
}

void SessionThreadPLAX::update_rtmp_url(std::string url) {
  context_.post([this, url = std::move(url)] {
    // Already on the session thread, so the relogin runs at once and does not go through the
    // waiting flag.
    if (bypass_live_.update_rtmp_url(url)) handle_relogin();
  });
}

void SessionThreadPLAX::setup_session() {
  setup_socket();
  setup_notify_socket();
  media_->start();
}

void SessionThreadPLAX::setup_socket() {
  // Looks at the first group only. With no groups, or an empty first one, the socket stays
  // unopened, yet setup_session() goes on to the notification socket and the media half.
  const auto& groups = context_.config.relays.turn_addrs;
  if (groups.empty() || groups.front().empty()) {
    ELOG(kError, "turn server address is null");
    return;
  }
  // Without a socket, the login runs into its time-out.
  socket_.open(Net::AddressFamily::kIpv4, Net::InetAddress(), proxy_of(context_.config));
  socket_.set_buffer_sizes(kSocketBufferBytes);
  ELOG(kInfo, "[VOIP]local address = %s", socket_.local_address().to_string().c_str());
}

void SessionThreadPLAX::setup_notify_socket() {
  // Port 0 lets the system choose a free port, which is why it is read back and told to the host.
  // Without a callback to tell, the flag stays false and takes_notice_from() refuses every
  // datagram.
  if (notify_socket_.open_without_proxy(Net::AddressFamily::kIpv4, {"127.0.0.1", 0}) &&
      context_.callbacks.on_notify_port) {
    context_.callbacks.on_notify_port(notify_socket_.local_address().port());
    notify_port_told_ = true;
  }
}

// Starts the login over on the same sockets and workers. Timers and path state of the old login
// are cleared first, because the new login starts them again through its callbacks; `login_`
// therefore comes last.
void SessionThreadPLAX::handle_relogin() {
  ELOG(kInfo, "[VOIP]relogin now");
  context_.turn_channel_state = ChannelState::kDisconnected;
  for (TurnServer& server : servers_) server.stop_all_timers();
  keep_alive_.stop_silence_check();
  echo_.reset();
  selection_.reset();
  punch_.on_relogin();
  media_->reset();
  login_.relogin();
}

void SessionThreadPLAX::handle_logout(const LogoutReq& playout) {
  ELOG(kInfo, "[VOIP]SessionThread::handle_logout--begin");
  context_.logouting = true;
  // Taken before the stop, as the notice to the relay is made from it.
  const CallSummary summary = media_->finish_call();
  log_call_summary(summary);
  const auto notice = make_logout_notice(summary, playout, context_.config, context_.bypass_live);
  ELOG(kInfo, "[VOIP]My freeze: %u, gap: %u, timeout: %u, srtt: %u", notice.playout.freeze,
       notice.playout.gap, notice.playout.timeout, notice.srtt_ms);
  // Twice, because nobody waits for an answer.
  route_.send_to_relay(Command::kLogout, notice);
  route_.send_to_relay(Command::kLogout, notice);
  // After the sends, because it closes the socket, and before the callback, so that the host hears
  // of a session that has already ended.
  stop_loop();
  call_if_set(context_.callbacks.on_logout_done);
  ELOG(kInfo, "[VOIP]SessionThread::handle_logout--end");
}

UdpTestSock::ReceiveCallback SessionThreadPLAX::receiver(bool local) {
  return [this, local](const Net::InetAddress& from, ByteView datagram) {
    if (local && !takes_notice_from(from)) return;
    commands_.handle_common(from, datagram, local);
  };
}

bool SessionThreadPLAX::takes_notice_from(const Net::InetAddress& from) {
  // Compares addresses without ports, since the host may write from whatever port it has.
  const bool from_host = from.network_ip() == notify_socket_.local_address().network_ip();
  if (notify_port_told_ && from_host) return true;
  // The line also counts the drops that were not logged: with held_back() at 4 it says 5, which
  // are those and this one.
  if (refused_notices_.admit(now_ms())) {
    ELOG(
        kWarning,
        "[VOIP]notification socket: dropped a datagram from %s, %s; %" PRIu64
        " such datagrams dropped since the last line",
        from.to_string().c_str(),
        notify_port_told_ ? "not the loopback address it listens on" : "its port is told to no one",
        refused_notices_.held_back() + 1);
  }
  return false;
}

}  // namespace plax
