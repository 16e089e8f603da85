// A UDP port of a test that sends session datagrams in whatever name the test gives, and counts
// what reaches it by command.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/protocol/super_header.h"
#include "engine/protocol/wire.h"
#include "net/event_loop_thread.h"
#include "net/udp_test_sock.h"
#include "service/relay_channel.h"
#include "support/wait.h"

namespace plax::test {

class DatagramPort {
 public:
  // Any loopback address will do, so that the port can stand where a stranger would.
  explicit DatagramPort(const std::string& ip = "127.0.0.1") {
    socket_.open_without_proxy(Net::AddressFamily::kIpv4, {ip, 0});
    thread_.start_loop();
  }
  ~DatagramPort() { thread_.stop(); }

  Net::InetAddress address() const { return socket_.local_address(); }

  void send(const Net::InetAddress& to, Command command, const PPN::Marshallable& body,
            uint64_t src_id, uint64_t channel_id) {
    socket_.send_to(to, wire::make_datagram(
                            SUPER_HEADER(command, src_id, address().to_key(), channel_id), body));
  }

  // Of any command.
  size_t count() const {
    const std::lock_guard lock(mutex_);
    return received_.size();
  }
  size_t count(Command command) const {
    const std::lock_guard lock(mutex_);
    size_t found = 0;
    for (const Command received : received_) found += received == command;
    return found;
  }
  [[nodiscard]] bool await(Command command, size_t times = 1,
                           std::chrono::milliseconds limit = kPatience) const {
    return wait_until([&] { return count(command) >= times; }, limit);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Command> received_;
  BASE::EventLoopThread thread_{"datagram port"};
  UdpTestSock socket_{thread_.loop(), [this](const Net::InetAddress& from, ByteView datagram) {
                        const auto incoming = service::Incoming::parse(0, from, datagram, 0);
                        if (!incoming) return;
                        const std::lock_guard lock(mutex_);
                        received_.push_back(incoming->header.command);
                      }};
};

}  // namespace plax::test
