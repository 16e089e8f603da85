#include <gmock/gmock.h>
#include <unistd.h>

#include <thread>

#include "net/event_loop.h"
#include "net/socks5_connector.h"
#include "net/udp_test_sock.h"
#include "support/socks_proxy.h"

namespace Net {
namespace {

using plax::byte_view;
using plax::UdpTestSock;
using plax::test::SocksProxy;
using testing::ElementsAre;
using testing::Pair;

const InetAddress kLoopback("127.0.0.1:0");

// Holds a TCP port, on which it either listens or refuses connections.
class TcpPort : public EventSockBase {
 public:
  TcpPort(EventLoop& loop, bool listening) : EventSockBase(loop) {
    SocketAddress address(kLoopback, AddressFamily::kIpv4);
    EXPECT_TRUE(open_socket(AddressFamily::kIpv4, SOCK_STREAM));
    EXPECT_EQ(bind(descriptor(), address.get(), address.size()), 0);
    if (listening) listen(descriptor(), 4);
  }
  void handle_event(uint16_t) override {}
};

class SocketsTest : public testing::Test {
 protected:
  using Received = std::vector<std::pair<InetAddress, std::string>>;

  static UdpIO::ReceiveCallback into(Received& received) {
    return [&](const InetAddress& sender, plax::ByteView bytes) {
      received.emplace_back(sender, plax::text_view(bytes));
    };
  }

  bool run_until(const std::function<bool()>& condition) {
    return plax::test::wait_until([&] { return loop_.run_ready(), condition(); });
  }

  int connect(Connector& connector) {
    std::optional<int> result;
    connector.set_connect_callback([&](int descriptor) { result = descriptor; });
    if (!connector.start()) return Connector::kFailed;
    EXPECT_TRUE(run_until([&] { return result.has_value(); }));
    return result.value_or(0);
  }

  EventLoop loop_;
};

TEST_F(SocketsTest, ConnectorReportsSuccessRefusalAndSilence) {
  const TcpPort listening(loop_, true), refusing(loop_, false);
  Connector good(loop_, listening.local_address());
  EXPECT_GE(connect(good), 0);
  Connector refused(loop_, refusing.local_address());
  EXPECT_EQ(connect(refused), Connector::kFailed);

  Socks5Connector ignored(loop_, {"socks5", listening.local_address().to_string(), "", ""});
  ignored.set_timeout(50);
  EXPECT_EQ(connect(ignored), Connector::kFailed);
}

TEST_F(SocketsTest, DrainsPastEmptyDatagramsAndExceptions) {
  Received received;
  UdpTestSock socket(loop_, [&](const InetAddress& sender, plax::ByteView bytes) {
    into(received)(sender, bytes);
    throw std::runtime_error("bad packet");
  });
  ASSERT_TRUE(socket.open_without_proxy(AddressFamily::kIpv4, kLoopback));
  const InetAddress self = socket.local_address();
  for (const char* text : {"a", "", "bb", "ccc"}) socket.send_to(self, byte_view(text));
  ASSERT_TRUE(run_until([&] { return !received.empty(); }));
  EXPECT_THAT(received, ElementsAre(Pair(self, "a"), Pair(self, "bb"), Pair(self, "ccc")));
  EXPECT_EQ(socket.bytes_sent(), 6u);
  EXPECT_EQ(socket.bytes_received(), 6u);

  UdpTestSock other(loop_, nullptr);
  EXPECT_FALSE(other.open_without_proxy(AddressFamily::kIpv4, self)) << "port in use";
  EXPECT_FALSE(other.open_without_proxy(AddressFamily{17}, kLoopback));
  EXPECT_EQ(other.send_to(self, byte_view("a")), 0u);
}

TEST_F(SocketsTest, SendingGoesOnWhileTheProxyFailsAndTheSocketCloses) {
  const TcpPort refusing(loop_, false);
  Received received;
  UdpIO peer(loop_);
  peer.set_receive_callback(into(received));
  ASSERT_TRUE(peer.bind(kLoopback));
  UdpTestSock socket(loop_, nullptr);
  const std::jthread sender([&, to = peer.local_address()](const std::stop_token& stop) {
    while (!stop.stop_requested()) socket.send_to(to, byte_view("direct"));
  });
  for (int round = 0; round < 10; ++round) {
    socket.open(AddressFamily::kIpv4, kLoopback,
                {"socks5", refusing.local_address().to_string(), "", ""});
    const std::pair<InetAddress, std::string> direct(socket.local_address(), "direct");
    ASSERT_TRUE(run_until([&] { return !received.empty() && received.back() == direct; }));
    EXPECT_FALSE(socket.proxy_active());
    socket.close();
  }
}

class RealProxyTest : public SocketsTest, public testing::WithParamInterface<SocksProxy::Login> {
 protected:
  ProxyInfo proxy_info() const {
    if (GetParam() == SocksProxy::Login::kNone) return {"socks5", proxy_.address(), "", ""};
    return {"socks5", proxy_.address(), SocksProxy::kUser, SocksProxy::kPassword};
  }

  SocksProxy proxy_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Logins, RealProxyTest,
                         testing::Values(SocksProxy::Login::kNone, SocksProxy::Login::kPassword));

TEST_P(RealProxyTest, RelaysDatagramsBothWays) {
  Received at_peer, at_socket;
  UdpIO peer(loop_);
  peer.set_receive_callback(into(at_peer));
  ASSERT_TRUE(peer.bind(kLoopback));
  UdpTestSock socket(loop_, into(at_socket));
  ASSERT_TRUE(socket.open(AddressFamily::kIpv4, kLoopback, proxy_info()));
  ASSERT_TRUE(run_until([&] { return socket.proxy_active(); })) << proxy_.log();

  EXPECT_EQ(socket.send_to(peer.local_address(), byte_view("ping")), 14u);
  ASSERT_TRUE(run_until([&] { return !at_peer.empty(); })) << proxy_.log();
  EXPECT_THAT(at_peer, ElementsAre(Pair(testing::Ne(socket.local_address()), "ping")));
  peer.send_to(at_peer[0].first, byte_view("pong"));
  ASSERT_TRUE(run_until([&] { return !at_socket.empty(); })) << proxy_.log();
  EXPECT_THAT(at_socket, ElementsAre(Pair(peer.local_address(), "pong")));

  const auto forged = wrap_for_relay({InetAddress("10.0.0.1:1"), byte_view("forged")});
  peer.send_to(socket.local_address(), forged);
  ASSERT_TRUE(run_until([&] { return at_socket.size() == 2; }));
  EXPECT_THAT(at_socket[1], Pair(peer.local_address(), plax::text_view(forged)));
}

TEST_P(RealProxyTest, CarriesATcpStream) {
  const TcpPort server(loop_, true);
  Socks5Connector connector(loop_, proxy_info(), Socks5Command::kConnect, server.local_address());
  const int client = connect(connector);
  ASSERT_GE(client, 0) << proxy_.log();
  ASSERT_EQ(write(client, "hello", 5), 5);

  int accepted = -1;
  ASSERT_TRUE(
      run_until([&] { return (accepted = accept(server.descriptor(), nullptr, nullptr)) >= 0; }));
  char text[6] = "";
  EXPECT_EQ(recv(accepted, text, 5, MSG_WAITALL), 5);
  EXPECT_STREQ(text, "hello");
  close(accepted);
}

TEST_F(SocketsTest, RealProxyRefusesAWrongOrMissingPassword) {
  const SocksProxy proxy(SocksProxy::Login::kPassword);
  Socks5Connector wrong(loop_, {"socks5", proxy.address(), SocksProxy::kUser, "guess"});
  EXPECT_EQ(connect(wrong), Connector::kFailed);
  Socks5Connector missing(loop_, {"socks5", proxy.address(), "", ""});
  EXPECT_EQ(connect(missing), Connector::kFailed);
}

}  // namespace
}  // namespace Net
