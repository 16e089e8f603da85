#include "process_sockets.h"

#include <arpa/inet.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

namespace plax::test {
namespace {

std::set<std::string> socket_inodes(pid_t pid) {
  std::set<std::string> inodes;
  const std::string prefix = "socket:[";
  std::error_code error;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    if (!error && target.starts_with(prefix) && target.ends_with(']')) {
      inodes.insert(target.substr(prefix.size(), target.size() - prefix.size() - 1));
    }
  }
  return inodes;
}

}  // namespace

std::vector<Net::InetAddress> udp_sockets(pid_t pid) {
  const std::set<std::string> inodes = socket_inodes(pid);
  std::vector<Net::InetAddress> sockets;
  std::ifstream table("/proc/" + std::to_string(pid) + "/net/udp");
  std::string line;
  std::getline(table, line);  // The column names.
  while (std::getline(table, line)) {
    // "sl local_address rem_address st tx_queue:rx_queue tr:when retrnsmt uid timeout inode"; the
    // local address is the IPv4 address in hex as it lies in memory, a colon and the port in hex
    // in host order.
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode) ||
        !inodes.contains(inode) || local.size() != 13) {
      continue;
    }
    const auto network_ip = static_cast<uint32_t>(std::stoul(local.substr(0, 8), nullptr, 16));
    const auto port = static_cast<uint16_t>(std::stoul(local.substr(9), nullptr, 16));
    sockets.push_back(Net::InetAddress::from_network_order(network_ip, htons(port)));
  }
  return sockets;
}

}  // namespace plax::test
