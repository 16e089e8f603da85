// Stands where a meeting's relay is, for one session: it answers the login, grants every
// subscription, and then sends in any member's name what the test says.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "control_client.h"
#include "engine/protocol/super_header.h"
#include "engine/protocol/wire.h"
#include "engine/signalling/command_channel.h"
#include "net/event_loop_thread.h"
#include "net/udp_test_sock.h"

namespace plax::test {

class ScriptedMeetingRelay {
 public:
  // `client_uid` is the session's own.
  explicit ScriptedMeetingRelay(uint64_t client_uid);
  ~ScriptedMeetingRelay();

  Net::InetAddress address() const { return socket_.local_address(); }

  // Waits for the session's login, and accepts it.
  [[nodiscard]] bool accept_login();
  // A datagram of `uid`'s, as the relay forwards a member's.
  void send_from(uint64_t uid, Command command, const PPN::Marshallable& body);
  // Audio from `uid`, as the relay forwards a member's.
  void send_audio_from(uint64_t uid);
  void send_video_from(uint64_t uid);
  void send_logout_from(uint64_t uid);
  // As the signalling service pushes who publishes what: the whole list, which replaces the last.
  void push_publications(uint64_t uid, const std::vector<uint32_t>& ssrcs);
  void push_publications(const std::map<uint64_t, std::vector<uint32_t>>& ssrcs_by_uid);
  // Moves the signalling on; it sends only when this is called.
  void pump_signalling();
  // Returns once the session has handled all that was sent before: it reads in order, and answers
  // the probe last.
  [[nodiscard]] bool sync();

 private:
  std::optional<Net::InetAddress> session_address() const;
  void send(Command command, const PPN::Marshallable& body, uint64_t src_id, uint64_t channel_id);
  void on_datagram(const Net::InetAddress& from, ByteView datagram);

  const uint64_t client_uid_;
  mutable std::mutex mutex_;  // Guards the three below.
  std::optional<Net::InetAddress> session_;
  size_t probe_answers_ = 0;
  CommandChannel signalling_;
  size_t probes_ = 0;
  uint32_t push_seq_ = 0;
  BASE::EventLoopThread thread_{"scripted relay"};
  UdpTestSock socket_{thread_.loop(), [this](const Net::InetAddress& from, ByteView datagram) {
                        on_datagram(from, datagram);
                      }};
};

}  // namespace plax::test
