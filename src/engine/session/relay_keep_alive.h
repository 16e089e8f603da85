#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>

#include "engine/session/bypass_live.h"
#include "engine/session/hole_punch.h"
#include "engine/session/media_plane.h"
#include "engine/session/relay_login.h"
#include "engine/session/turn_server.h"
#include "net/timers.h"

namespace plax {

// Refreshes our login with each relay, acts on the notices and the member list that come back, and
// gives up relays that fall silent. Belongs to the session thread.
class RelayKeepAlive {
 public:
  RelayKeepAlive(const SessionServices& services, MediaPlane& media, TurnServers& servers,
                 RelayLogin& login, BypassLive& bypass_live, const HolePunch& punch);

  void start_refreshing(TurnServer& server);
  // Something that we have seen since `since_ms` suggests that our NAT has given us a new public
  // address. The answer to a refresh tells us where its relay sees us, so each relay that we keep
  // alive and have not refreshed since then is refreshed at once, in place of its next refresh.
  void refresh_now(int64_t since_ms);
  void start_silence_check();
  void stop_silence_check() { check_timer_.stop(); }

 private:
  void send_turn_refresh(TurnServer& server);
  void send_turn_refresh_multi(const RelayPath& path);
  void turn_refresh_timeout();

  void handle_turn_refresh(const RecvPacket& packet);
  void handle_turn_refresh_multi(const RecvPacket& packet);
  // False when the relay wants a new login, which voids the rest of its answer. `from` is the relay
  // that answered, or null when it is none of ours by its path.
  bool obey_notices(const PPN::PROPERTIES& props, const TurnServer* from);
  void obey_relogin_notice(const TurnServer* from);
  // True once for each keep-alive that we sent at `send_time_ms`.
  bool take_answered_keep_alive(uint64_t send_time_ms);
  void on_public_address(const Net::InetAddress& address);
  void on_listed_member(const TurnNodeInfo& listed);

  SessionContext& context_;
  Route& route_;
  MediaPlane& media_;
  TurnServers& servers_;
  RelayLogin& login_;
  BypassLive& bypass_live_;
  const HolePunch& punch_;
  bool relay_knows_identity_ = false;
  int public_ip_repeat_count_ = 0;
  // The send times of our latest meeting keep-alives that no answer has claimed yet, oldest first.
  std::deque<uint64_t> unanswered_send_times_ms_;
  uint64_t unmatched_answers_ = 0;
  // The relays of a two-party call that owe an answer to our latest refresh. An answer carries
  // nothing that tells which refresh it answers, so each refresh lets one answer in.
  std::set<const TurnServer*> refreshes_unanswered_;
  std::map<const TurnServer*, int64_t> last_refresh_ms_;
  uint64_t unasked_refresh_answers_ = 0;
  std::optional<int64_t> last_relogin_ms_;         // The latest notice that we obeyed.
  std::optional<int64_t> last_address_report_ms_;  // The latest public address passed on.
  Net::ForeverTimer check_timer_;
};

}  // namespace plax
