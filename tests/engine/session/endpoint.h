// A UDP port at a loopback address of its own, which sends what a test says and keeps what it
// gets: a relay, a peer or a stranger as the test plays it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "engine/protocol/super_header.h"
#include "net/event_loop_thread.h"
#include "net/udp_test_sock.h"
#include "service/relay_channel.h"

namespace plax::test {

class Endpoint {
 public:
  explicit Endpoint(const std::string& ip = "127.0.0.1");
  ~Endpoint();

  Net::InetAddress address() const { return socket_.local_address(); }

  // With the ids of `src_id`, speaking in channel `channel_id`.
  template <typename Message>
  void send(const Net::InetAddress& to, Command command, const Message& body, uint64_t src_id,
            uint64_t channel_id) {
    send_raw(to, wire::make_datagram(SUPER_HEADER(command, src_id, address().to_key(), channel_id),
                                     body));
  }
  void send_raw(const Net::InetAddress& to, ByteView datagram) { socket_.send_to(to, datagram); }

  // Every datagram so far, or those of one command.
  std::vector<service::Incoming> received() const;
  std::vector<service::Incoming> received(Command command) const;
  [[nodiscard]] bool await(Command command, size_t count = 1) const;

 private:
  mutable std::mutex mutex_;
  std::vector<service::Incoming> received_;
  BASE::EventLoopThread thread_{"endpoint"};
  UdpTestSock socket_;
};

}  // namespace plax::test
