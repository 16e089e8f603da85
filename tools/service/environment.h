// What every part of the service is built from.
#pragma once

#include <json/value.h>
#include <plax/engine_types.hpp>

#include <cstdint>
#include <map>
#include <string>

#include "net/event_loop.h"
#include "net/inet_address.h"
#include "service/http_server.h"
#include "service/impaired_link.h"

namespace plax::service {

struct Options {
  std::string host = "127.0.0.1";  // Bound, and given to clients; so not 0.0.0.0.
  uint16_t http_port = 0;          // 0 takes a free port.
  uint16_t relay_port = 0;         // The first of `relay_count` in a row; 0 takes free ports.
  int relay_count = 1;
  // The relay keeps what arrives from its first datagram on, as after Relay::start_recording: for a
  // relay that clients already send to as it opens.
  bool recording = false;
  uint8_t signalling_mask = ServiceKeys().signalling_mask;
  bool p2p = false;  // Lets two-party calls punch through, and so bypass the impaired links.
  // That the relay keeps in all channels (RelayCore::kDefaultMaxMembers); it refuses more with 503.
  size_t max_members = 1024;
  // That a two-party channel takes before it refuses with 503: more stand for a relay that keeps
  // a silent member until it times out while another id logs in.
  size_t two_party_members = 2;

  uint64_t seed = 1;
  LinkSettings link;                              // Of each member without an entry below.
  std::map<uint64_t, LinkSettings> member_links;  // By uid.
};

// A part takes this in its constructor, opens its ports on `loop` or its endpoints on `http`, and
// writes into `settings` what points a client at them. The loop starts once all parts are built;
// it and the HTTP server stop before any is destroyed.
struct Environment {
  Net::InetAddress free_address() const { return {options.host, 0}; }

  const Options& options;
  Net::EventLoop& loop;
  HttpServer& http;
  Json::Value& settings;
};

}  // namespace plax::service
