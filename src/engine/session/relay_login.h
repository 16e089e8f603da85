#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "engine/session/bypass_live.h"
#include "engine/session/media_plane.h"
#include "engine/session/turn_server.h"
#include "net/timers.h"

namespace plax {

// Logs in to every relay of the call at once. The first that accepts carries the call until another
// is selected. Belongs to the session thread.
class RelayLogin {
 public:
  struct Hooks {
    // A relay has accepted us: start talking to it.
    std::function<void(TurnServer&)> on_relay_accepted;
    // The first has, and the state is kLoggedIn.
    std::function<void()> on_logged_in;
  };

  RelayLogin(const SessionServices& services, MediaPlane& media, TurnServers& servers,
             BypassLive& bypass_live, Hooks hooks);

  // The first login. It waits a short while for the settings that go into the request, and for a
  // SOCKS5 proxy, which the request would otherwise pass by.
  void login();
  // Logs in again, to the selected relay only if there is one. The result comes as a login result
  // while the state is kDisconnected, and otherwise as a relogin result.
  void relogin();

  // A login request is out, and no answer has settled it yet.
  bool waiting() const;
  // The same for a request to `server` or to the relay that carries the call, which a new login
  // would restart; requests to other relays, such as the retries of one that never answered, are
  // left out.
  bool waiting_for(const TurnServer& server) const;

  // Our address as the relay sees it.
  const Net::InetAddress& public_addr() const { return public_addr_; }

 private:
  bool can_begin() const;
  void begin();
  void restart(TurnServer& server);
  void start_turn_req(TurnServer& server);
  void send_turn_req_packet(const TurnServer& server);
  void on_request_timeout(TurnServer& server);

  void handle_turn_res(const RecvPacket& packet);
  TurnServer* claim_waiting_server(const RecvPacket& packet, bool accepted);
  bool is_in_use(const TurnServer* server) const;
  void on_unclaimed(const TurnRes& answer);
  void on_accepted(const RecvPacket& packet, const TurnRes& answer, TurnServer& server);
  void on_refused(const TurnRes& answer, TurnServer& server);
  void finish_login(const TurnRes& answer);
  void take_relay_terms(const PPN::PROPERTIES& props);
  void report_failure();

  SessionContext& context_;
  Route& route_;
  MediaPlane& media_;
  TurnServers& servers_;
  BypassLive& bypass_live_;
  const Hooks hooks_;
  bool is_relogin_ = false;
  Net::InetAddress public_addr_;
  // What the latest accepted answer named; the relay routes our streams under it.
  std::optional<int32_t> server_uid_;
  uint64_t unclaimed_answers_ = 0;
  Net::FixedTimer wait_timer_;
};

}  // namespace plax
