/*
 * Datagrams that parse are kept on the loop thread under the mutex, and tests read copies under
 * the same lock.
 */
#include "endpoint.h"

#include "support/wait.h"

namespace plax::test {

Endpoint::Endpoint(const std::string& ip)
    : socket_(thread_.loop(), [this](const Net::InetAddress& from, ByteView datagram) {
        auto incoming = service::Incoming::parse(0, from, datagram, 0);
        if (!incoming) return;
        const std::lock_guard lock(mutex_);
        received_.push_back(std::move(*incoming));
      }) {
  socket_.open_without_proxy(Net::AddressFamily::kIpv4, {ip, 0});
  thread_.start_loop();
}

Endpoint::~Endpoint() {
  // Stopped before any member is destroyed, or the loop could call the handler while `socket_`
  // goes.
  thread_.stop();
}

std::vector<service::Incoming> Endpoint::received() const {
  const std::lock_guard lock(mutex_);
  return received_;
}

std::vector<service::Incoming> Endpoint::received(Command command) const {
  std::vector<service::Incoming> found;
  // This walks a copy, so moving out of it leaves `received_` whole.
  for (auto& datagram : received()) {
    if (datagram.header.command == command) found.push_back(std::move(datagram));
  }
  return found;
}

bool Endpoint::await(Command command, size_t count) const {
  return wait_until([&] { return received(command).size() >= count; });
}

}  // namespace plax::test
