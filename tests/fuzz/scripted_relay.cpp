/*
 * Counts what arrives on a loopback port in atomics that the loop thread writes and other threads
 * poll. A caller reads a count, causes traffic, then awaits a count above the one it read.
 */
#include "scripted_relay.h"

#include <thread>

namespace plax::fuzz {

ScriptedRelay::ScriptedRelay()
    : socket_(thread_.loop(), [this](const Net::InetAddress& from, ByteView datagram) {
        session_key_ = from.to_key();
        ++total_;
        // A datagram too short to hold a command byte still sets the session address and counts in
        // the total.
        if (datagram.size() <= SUPER_HEADER::kCommandOffset) return;
        ++counts_[datagram[SUPER_HEADER::kCommandOffset]];
      }) {
  socket_.open_without_proxy(Net::AddressFamily::kIpv4, {"127.0.0.1", 0});
  thread_.start_loop();
}

ScriptedRelay::~ScriptedRelay() {
  // The socket is declared after the thread and so destroyed first; its handler must have stopped
  // running by then.
  thread_.stop();
}

Net::InetAddress ScriptedRelay::session_address() const {
  return Net::InetAddress::from_key(session_key_);
}

bool ScriptedRelay::await(Command command, uint64_t seen,
                          std::chrono::milliseconds deadline) const {
  return wait_for([&] { return count(command) > seen; }, deadline);
}

bool ScriptedRelay::await_total(uint64_t seen, std::chrono::milliseconds deadline) const {
  return wait_for([&] { return total() > seen; }, deadline);
}

bool ScriptedRelay::wait_for(const std::function<bool()>& condition,
                             std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  return true;
}

}  // namespace plax::fuzz
