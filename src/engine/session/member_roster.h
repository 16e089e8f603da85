// How members enter and leave the call: their set-up on join, what their protocol version means
// for our own loss recovery, the online check that drops the silent, and the members' logout and
// client-info notices. Belongs to the session thread, but for `enable_video_jitter_buffer`.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "base/refusal_log.h"
#include "engine/qos/qos_encap_layer.h"
#include "engine/session/media_plane.h"
#include "engine/session/media_receiver.h"
#include "engine/session/media_sender.h"
#include "engine/session/member_table.h"
#include "engine/session/stream_directory.h"
#include "engine/signalling/subscribe_module.h"
#include "engine/video/video_jitter_buffer_manager.h"
#include "net/timers.h"

namespace plax {

class MemberRoster {
 public:
  // The others that a call keeps. The service takes at most 1024 logins (this client's among
  // them), and a receiver has 255 subscription ids for the members' streams, so no real meeting
  // comes near; past it every further id is a forgery, each of which would cost a member's
  // transmissions, receivers and buffers until its silence times out.
  static constexpr size_t kMaxMembersPerMeeting = 1024;

  struct Links {
    QosEncapLayer& qos;
    MemberTable& members;
    StreamDirectory& streams;
    MediaSender& sender;
    MediaReceiver& receiver;
    PlaxVideoJitterBufferManager& jitter_buffers;
    SubscribeModule& signalling;
    // The call has gone from nobody else to somebody: start the periodic work.
    std::function<void()> on_first_member;
    // Before the member is made.
    std::function<void(uint8_t version)> on_member_version;
  };

  MemberRoster(const SessionServices& services, Links links);

  // Makes the member afresh and reports the join. False, with a log line now and then, for an id
  // new to a call that keeps kMaxMembersPerMeeting others already.
  bool add_member(uint64_t uid, uint8_t version, bool rejoin);
  // A member heard of for the first time, as by its media in a meeting, joins; and the first member
  // connects the call.
  void on_client_join(uint64_t uid, uint8_t version);
  // The member's streams as they are published; for a member that is known.
  void add_video_streams(uint64_t uid);
  // The session's key and method, for members made from now on.
  void set_ciphers(uint32_t type, std::string key);
  void enable_video_jitter_buffer(uint64_t uid, bool enable);
  // A member that is not heard from for a whole period has left.
  void start_online_check();
  void stop();

 private:
  void make_member(uint64_t uid, uint8_t version);
  void apply_version(uint8_t version);
  void leave(const Member& member, LeaveType type);
  void check_online_timeout();
  void handle_client_logout(const RecvPacket& packet);
  void handle_client_info(const RecvPacket& packet);
  void after_member_left();

  SessionContext& context_;
  ThreadManager& workers_;
  Links links_;
  // The application sets the key on its own thread while members join on the session thread.
  mutable std::mutex cipher_mutex_;  // guards the two below
  uint32_t cipher_type_ = 0;
  std::string cipher_key_;
  Net::ForeverTimer online_check_;
  RefusalLog refused_members_;
};

}  // namespace plax
