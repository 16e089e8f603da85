// A UDP port that plays a session's relay or a push's live server: it sends what it is told and
// counts what arrives, by command. Thread-safe.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "base/bytes.h"
#include "engine/protocol/super_header.h"
#include "net/event_loop_thread.h"
#include "net/udp_test_sock.h"

namespace plax::fuzz {

class ScriptedRelay {
 public:
  ScriptedRelay();
  ~ScriptedRelay();

  Net::InetAddress address() const { return socket_.local_address(); }
  void send(const Net::InetAddress& to, ByteView datagram) { socket_.send_to(to, datagram); }
  // Where the session's datagrams come from; empty until the first.
  Net::InetAddress session_address() const;

  uint64_t count(Command command) const { return counts_[static_cast<uint8_t>(command)]; }
  // Waits until `count(command)` exceeds `seen`.
  bool await(Command command, uint64_t seen, std::chrono::milliseconds deadline) const;
  // Every datagram, whatever its protocol.
  uint64_t total() const { return total_; }
  bool await_total(uint64_t seen, std::chrono::milliseconds deadline) const;

 private:
  static bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds deadline);

  std::array<std::atomic<uint64_t>, 256> counts_{};
  std::atomic<uint64_t> total_ = 0;
  std::atomic<uint64_t> session_key_ = 0;
  BASE::EventLoopThread thread_{"relay"};
  UdpTestSock socket_;
};

}  // namespace plax::fuzz
