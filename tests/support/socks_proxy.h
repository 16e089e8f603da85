#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace plax::test {

// A real SOCKS5 server (danted) on loopback, for CONNECT and UDP ASSOCIATE. It is ready when the
// constructor returns, which throws if it does not come up.
class SocksProxy {
 public:
  enum class Login { kNone, kPassword };
  static constexpr const char* kUser = "caller";
  static constexpr const char* kPassword = "open-sesame";

  explicit SocksProxy(Login login = Login::kNone);
  ~SocksProxy();

  uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string log() const { return server_->output(); }

 private:
  bool launch(Login login);

  TempFolder folder_;
  uint16_t port_ = 0;
  std::optional<ChildProcess> server_;
};

}  // namespace plax::test
