#pragma once

#include <cstdint>
#include <string>

namespace ubrik {

// The proxy of HTTP requests, as a singleton. It is set before the first request or not at all; the
// application's SOCKS5 settings are for media and do not come here.
struct ProxyConf {
  enum class Type { kNone = 0, kHttp = 1, kSocks5 = 5 };

  Type type = Type::kNone;
  std::string host;
  uint16_t port = 0;
  std::string user;
  std::string password;
};

}  // namespace ubrik
