#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "base/log_throttle.h"
#include "engine/session/bypass_live.h"
#include "engine/session/command_table.h"
#include "engine/session/hole_punch.h"
#include "engine/session/media_plane.h"
#include "engine/session/path_selection.h"
#include "engine/session/peer_echo.h"
#include "engine/session/relay_keep_alive.h"
#include "engine/session/relay_login.h"
#include "engine/session/route.h"
#include "engine/session/sender_check.h"
#include "engine/session/session_context.h"
#include "engine/session/thread_manager.h"
#include "engine/session/turn_server.h"
#include "net/event_loop_thread.h"
#include "net/udp_test_sock.h"

namespace plax {

// One call on the wire. It owns the session thread, the sockets and the parts that do the work,
// ties them together and ends them in order. A session runs once.
class SessionThreadPLAX {
 public:
  SessionThreadPLAX(SessionConfig config, SessionCallbacks callbacks,
                    const MediaPlaneFactory& make_media, const SessionTiming& timing = {});
  ~SessionThreadPLAX();

  // Returns once the sockets are open. False when there is no thread to be had.
  bool start();
  // Ends the session without telling the relay. Once it returns no callback runs any more; called
  // from a callback on the session thread, it lets the work on the current packet finish. It may be
  // called again, and from any thread but the session's other ones.
  void stop_loop();

  // These four hand their work to the session thread and return at once.
  void login();
  // Starts over, as after a change of network. The outcome is a login result.
  void relogin();
  // Tells the relay, stops the session and calls `on_logout_done`.
  void logout(const LogoutReq& playout);
  void update_rtmp_url(std::string url);

  SessionContext& context() { return context_; }
  Route& route() { return route_; }
  ThreadManager& workers() { return workers_; }
  // Where the host's notices are read, on 127.0.0.1: the port that `on_notify_port` is told.
  Net::InetAddress notify_address() const { return notify_socket_.local_address(); }

 private:
  void setup_session();
  void setup_socket();
  void setup_notify_socket();
  void handle_relogin();
  void handle_logout(const LogoutReq& playout);
  UdpTestSock::ReceiveCallback receiver(bool local);
  // Whether a datagram on the notification socket is the host's notice. Any process on the machine
  // can write to the socket, so it takes nothing while no host has been told its port, and only
  // what comes from the loopback address that it listens on.
  bool takes_notice_from(const Net::InetAddress& from);

  BASE::EventLoopThread loop_thread_;
  SessionContext context_;
  UdpTestSock socket_;
  UdpTestSock notify_socket_;
  bool notify_port_told_ = false;  // Session thread.
  LogThrottle refused_notices_;
  Route route_;
  SenderCheck senders_;
  ThreadManager workers_;
  CommandTable commands_;
  const SessionServices services_;
  const std::unique_ptr<MediaPlane> media_;

  TurnServers servers_;
  BypassLive bypass_live_;
  HolePunch punch_;
  PathSelection selection_;
  PeerEcho echo_;
  RelayLogin login_;
  RelayKeepAlive keep_alive_;

  std::once_flag stopped_;
  std::atomic<bool> relogin_waiting_ = false;  // A relogin is posted and has not begun.
};

}  // namespace plax
