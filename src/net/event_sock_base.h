#pragma once

#include <cstdint>

#include "net/inet_address.h"
#include "net/socket_address.h"

namespace Net {

class EventLoop;

// A non-blocking socket whose handler runs on an event loop's thread. Open and close it on that
// thread, or on one other; closing waits for a handler under way. The most derived destructor must
// close it, so that no handler meets a half-destroyed object.
class EventSockBase {
 public:
  static constexpr uint16_t kReadable = 1;
  static constexpr uint16_t kExceptional = 2;
  static constexpr uint16_t kWritable = 4;

  explicit EventSockBase(EventLoop& loop) : loop_(loop) {}
  virtual ~EventSockBase() { EventSockBase::close(); }
  EventSockBase(const EventSockBase&) = delete;
  EventSockBase& operator=(const EventSockBase&) = delete;

  virtual void handle_event(uint16_t ready_events) = 0;
  virtual void close();

  // -1 while closed.
  int descriptor() const { return descriptor_; }
  InetAddress local_address() const;

 protected:
  // `type` is SOCK_STREAM or SOCK_DGRAM. The socket must be closed.
  bool open_socket(AddressFamily family, int type);
  bool set_option(int option, int value);
  void watch(uint16_t wanted_events);
  void unwatch();

  EventLoop& loop() const { return loop_; }
  AddressFamily family() const { return family_; }

 private:
  EventLoop& loop_;
  int descriptor_ = -1;
  AddressFamily family_ = AddressFamily::kIpv4;
};

}  // namespace Net
