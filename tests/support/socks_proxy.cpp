/*
 * Runs danted as a child process on a loopback port, with its configuration, account files and pid
 * file in a temporary folder. The constructor repeats launch until an attempt succeeds; each one
 * picks a port, writes the files anew and replaces the child process before it. The destructor
 * sends SIGTERM and waits for the child before the folder goes with the other members.
 */
#include "support/socks_proxy.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace plax::test {
namespace {

// openssl passwd -5 -salt plaxtest open-sesame
constexpr const char* kPasswordHash = "$5$plaxtest$n70v/anhf4RyjPqGa5A6GHyvqJzaBgzgOsMbH5oueY0";
constexpr int kLaunchAttempts = 5;

// Port 0 in the zeroed address lets the kernel choose, and getsockname writes its choice back. The
// probe socket is closed so that the server can bind the same port, which nothing reserves in
// between.
uint16_t unused_tcp_port() {
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  auto* generic = reinterpret_cast<sockaddr*>(&address);
  const bool found = bind(probe, generic, size) == 0 && getsockname(probe, generic, &size) == 0;
  close(probe);
  if (!found) throw std::runtime_error("no free TCP port");
  return ntohs(address.sin_port);
}

// The server looks its one user up in private files, so no system account is needed.
std::vector<std::string> private_accounts(const TempFolder& folder) {
  // The user carries this process's own uid and gid. The x in the passwd entry sends the password
  // lookup on to the shadow file.
  const std::string user = SocksProxy::kUser;
  const std::string gid = std::to_string(getgid());
  const std::string passwd =
      user + ":x:" + std::to_string(getuid()) + ':' + gid + "::/:/bin/false\n";
  const std::string shadow = user + ':' + kPasswordHash + ":19000:0:99999:7:::\n";
  return {"LD_PRELOAD=libnss_wrapper.so",
          "NSS_WRAPPER_PASSWD=" + folder.write("passwd", passwd).string(),
          "NSS_WRAPPER_GROUP=" + folder.write("group", user + ":x:" + gid + ":\n").string(),
          "NSS_WRAPPER_SHADOW=" + folder.write("shadow", shadow).string(),
          "TMPDIR=" + folder.path().string()};
}

// The log has to go to stderr, because launch learns from the captured output whether the server
// is up.
std::string configuration(uint16_t port, SocksProxy::Login login) {
  return "logoutput: stderr\n"
         "internal: 127.0.0.1 port = " +
         std::to_string(port) +
         "\n"
         "external: 127.0.0.1\n"
         "clientmethod: none\n"
         "socksmethod: " +
         (login == SocksProxy::Login::kPassword ? "username" : "none") +
         "\n"
         "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
         "socks pass { from: 0.0.0.0/0 to: 0.0.0.0/0 log: connect error }\n";
}

}  // namespace

SocksProxy::SocksProxy(Login login) {
  // Another test may take the port between the probe and the server's bind.
  for (int attempt = 0; attempt < kLaunchAttempts; ++attempt)
    if (launch(login)) return;
  throw std::runtime_error("danted did not start:\n" + log());
}

SocksProxy::~SocksProxy() {
  // Asked politely, it ends its helper processes too.
  server_->send_signal(SIGTERM);
  server_->wait();
}

bool SocksProxy::launch(Login login) {
  port_ = unused_tcp_port();
  const auto config = folder_.write("danted.conf", configuration(port_, login));
  server_.emplace(
      std::vector<std::string>{"/usr/sbin/danted", "-f", config, "-p", folder_ / "danted.pid"},
      private_accounts(folder_));
  // The wait also ends when the process exits, so that a failed bind costs no full timeout. The
  // second call of running then tells a start from an exit.
  const auto running = [this] { return log().find(" running") != std::string::npos; };
  return wait_until([&] { return running() || server_->wait(std::chrono::milliseconds(0)); }) &&
         running();
}

}  // namespace plax::test
