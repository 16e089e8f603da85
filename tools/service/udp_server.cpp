#include "service/udp_server.h"

#include <stdexcept>
#include <utility>

#include "base/clock.h"
#include "net/marshal.h"

namespace plax::service {
namespace {

// Room for the burst of a large key frame.
constexpr int kSocketBufferBytes = 8 << 20;

}  // namespace

UdpServer::UdpServer(Net::EventLoop& loop, const Net::InetAddress& local, uint64_t seed,
                     Handler handler)
    : handler_(std::move(handler)), link_(seed, {}), socket_(loop), delays_(loop) {
  socket_.set_receive_callback(std::bind_front(&UdpServer::on_datagram, this));
  if (!socket_.bind(local)) throw std::runtime_error("cannot bind UDP " + local.to_string());
  socket_.set_buffer_sizes(kSocketBufferBytes);
  address_ = socket_.local_address();
}

UdpServer::~UdpServer() {
  socket_.close();
}

void UdpServer::set_link(const LinkSettings& settings) {
  const std::lock_guard lock(mutex_);
  link_.set(settings);
}

void UdpServer::send_to(const Net::InetAddress& to, Bytes datagram) {
  const size_t size = datagram.size();
  pass(link_.down, size, [this, to, bytes = std::move(datagram)] { socket_.send_to(to, bytes); });
}

void UdpServer::on_datagram(const Net::InetAddress& sender, ByteView datagram) {
  pass(link_.up, datagram.size(), [this, sender, bytes = to_bytes(datagram)] {
    try {
      handler_(sender, bytes);
    } catch (const PPN::PacketError&) {
      // Malformed input gets no answer.
    }
  });
}

void UdpServer::pass(ImpairedLink& link, size_t bytes, std::function<void()> delivery) {
  std::unique_lock lock(mutex_);
  const auto arrival_us = link.arrival_us(bytes, now_us());
  lock.unlock();
  if (arrival_us) delays_.run_at(*arrival_us, std::move(delivery));
}

}  // namespace plax::service
