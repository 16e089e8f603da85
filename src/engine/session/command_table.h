#pragma once

#include <array>
#include <functional>

#include "base/log_throttle.h"
#include "engine/session/recv_packet.h"
#include "engine/session/sender_check.h"
#include "engine/session/session_context.h"
#include "engine/session/thread_manager.h"

namespace plax {

// Takes each received datagram to the handler of its command. It drops those that are malformed,
// that come from the wrong sender, that come while the session stops, and media and Command::kRtx
// before the login. Filled before the session thread starts, and then used by that thread only.
class CommandTable {
 public:
  using Handler = std::function<void(const RecvPacket&)>;
  using Gate = std::function<bool(const RecvPacket&)>;

  CommandTable(const SessionContext& context, const SenderCheck& senders, ThreadManager& workers);

  // `handler` runs on the session thread.
  void add(Command command, Senders senders, Handler handler);
  template <typename Owner>
  void add(Command command, Senders senders, Owner* owner,
           void (Owner::*method)(const RecvPacket&)) {
    add(command, senders, std::bind_front(method, owner));
  }

  // `handler` runs on the receive worker of the member who sent the packet, in order of arrival. A
  // `gate` runs first, on the session thread, and may refuse the packet.
  void add_on_worker(Command command, Senders senders, Gate gate, Handler handler);

  // Sees every media packet that passes the checks, on the session thread.
  void set_media_observer(Handler observer) { media_observer_ = std::move(observer); }

  // `local`: the datagram came in on the notification socket.
  void handle_common(const Net::InetAddress& from, ByteView datagram, bool local);

 private:
  struct Entry {
    Senders senders{};
    Handler handler;
  };

  const SessionContext& context_;
  const SenderCheck& senders_;
  ThreadManager& workers_;
  std::array<Entry, 256> entries_;
  Handler media_observer_;
  LogThrottle unknown_commands_;  // A stranger can send any number of them.
};

}  // namespace plax
