// The seam between the two halves of a session. The control half (login, keep-alive, choice of
// path) gets the call through; the media half (members, streams, loss recovery, rates, statistics)
// fills it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "engine/protocol/relay_messages.h"
#include "engine/session/call_summary.h"
#include "engine/session/command_table.h"
#include "engine/session/route.h"
#include "engine/session/session_context.h"
#include "engine/session/thread_manager.h"

namespace plax {

// What the relay or the member itself has said about a member. Belongs to the session thread.
struct MemberFacts {
  NetType net_type = NetType::kUnknown;
  uint16_t os_type = 0;
  uint32_t identity = 0;  // 0 until known.
};

// What the control half's messages say about our media.
struct MediaStatus {
  uint16_t audio_loss = 0;  // Packets of the peer that we missed in the last period.
  uint16_t video_loss = 0;
  uint16_t resolution_type = 0;               // The size class of the published video.
  uint8_t lowest_version = kProtocolVersion;  // Among the members of a meeting.
};

// The media half, as the control half sees it. Called on the session thread, except for `stop`.
class MediaPlane {
 public:
  virtual ~MediaPlane() = default;

  // The socket is open: start the pacer and the signalling.
  virtual void start() = 0;
  // Once, even without `start`, when the loop and the workers have stopped: end every other thread.
  // It may come from within a callback on the session thread, so free nothing that a caller further
  // up may be using.
  virtual void stop() = 0;
  // The engine logs in afresh: stop the timers and clear the statistics. Members stay.
  virtual void reset() = 0;
  // At logout, before `stop`.
  virtual CallSummary finish_call() = 0;

  // Requests are about to go out, and the relay will forget our publications and subscriptions.
  virtual void on_login_start() = 0;
  // At every accepted request, also a further relay's: take the id and publish the audio stream.
  virtual void on_login_accepted(std::optional<int32_t> svr_uid) = 0;
  // The state has become kLoggedIn, and the context holds the relay's terms: start the frame pull,
  // the NACK timer and pacing, and in a meeting the monitoring.
  virtual void on_logged_in() = 0;
  // The state has become kConnected in a two-party call: start the monitoring and the online check.
  // `echo_version` is the peer's version if an echo told us, which may start pacing too.
  virtual void on_peer_connected(std::optional<uint8_t> echo_version) = 0;
  // The relay has started the bypass live, which starts the monitoring, or has stopped it.
  virtual void on_bypass_live(bool on) = 0;

  // Null for a stranger. Valid until the members change.
  virtual MemberFacts* find_member(uint64_t uid) = 0;
  // Makes the member, in place of an earlier one of that id, and reports the join.
  virtual void add_member(uint64_t uid, uint8_t version, bool rejoin) = 0;
  // A meeting's member that is new to us: as `add_member`, and the state becomes kConnected.
  virtual void on_client_join(uint64_t uid, uint8_t version) = 0;
  // A sign of life for the online check. The id may be a stranger's.
  virtual void on_member_heard(uint64_t uid) = 0;
  // The network that the peer of a two-party call says it is on, at every echo.
  virtual void on_peer_net_type(NetType type) = 0;

  // The first round trip measured on any path.
  virtual void on_first_rtt(int rtt_ms) = 0;
  // A round trip to the peer or, in a meeting, to the relay.
  virtual void on_rtt(int rtt_ms) = 0;
  // How many of our packets the other end missed in its last period.
  virtual void on_peer_loss_report(uint8_t audio_lost, uint8_t video_lost) = 0;
  virtual void on_relay_loss_report(const TurnRefreshMultiRes& report) = 0;

  virtual MediaStatus status() const = 0;
};

// The control half, as the media half sees it. All of it outlives the media half.
struct SessionServices {
  SessionContext& context;
  Route& route;
  CommandTable& commands;  // Add to it during construction only.
  ThreadManager& workers;

  // For every media packet that is handled while kConnected; the first ends the fast echoes. Cheap,
  // and for any thread.
  std::function<void()> on_media_received;
  // For every media packet of a member that is taken while kConnected, on the session thread.
  std::function<void(const SUPER_HEADER& header)> on_member_media;
  // At every tick of the network monitor, on the session thread, with 8 times the smoothed round
  // trip to the peer (0 or less: unknown). Weighs the direct path against the relay.
  std::function<void(int p2p_srtt8)> on_monitor_tick;
};

using MediaPlaneFactory = std::function<std::unique_ptr<MediaPlane>(const SessionServices&)>;

}  // namespace plax
