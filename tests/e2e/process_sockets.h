// The UDP sockets that a process holds, found as any process on the host may find them: the
// socket inodes among its descriptors, looked up in the kernel's table of UDP sockets.
#pragma once

#include <sys/types.h>

#include <vector>

#include "net/inet_address.h"

namespace plax::test {

// The local addresses of the process's bound UDP sockets over IPv4; empty once it has gone.
std::vector<Net::InetAddress> udp_sockets(pid_t pid);

}  // namespace plax::test
