#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "net/inet_address.h"
#include "net/proxy_info.h"
#include "net/socket_address.h"

namespace Net {
namespace {

TEST(InetAddress, ParsesLeniently) {
  const std::pair<const char*, const char*> cases[] = {
      {"10.0.0.1:8000", "10.0.0.1:8000"}, {"10.0.0.1", "10.0.0.1:0"},
      {"10.0.0.1:", "10.0.0.1:0"},        {"10.0.0.1::80", "10.0.0.1:80"},
      {"10.0.0.1:http", "10.0.0.1:0"},    {"relay:80", "255.255.255.255:80"},
      {"", "255.255.255.255:0"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(InetAddress(text).to_string(), expected);
}

TEST(InetAddress, KeyKeepsNetworkOrder) {
  const InetAddress address("10.0.0.1:8000");
  EXPECT_EQ(address.to_key(), 0x0100000a'0000401fu);
  EXPECT_EQ(InetAddress::from_key(address.to_key()), address);
}

TEST(InetAddress, StrictCheck) {
  for (const char* text : {"0.0.0.0:0", "254.255.255.255:65535", "1.2.3.4:65500", "1.2.3.4:65529"})
    EXPECT_TRUE(plax::is_ip_port_text(text)) << text;
  for (const char* text : {"255.0.0.1:1", "1.256.0.1:1", "1.2.3.4:065", "01.2.3.4:1", "1.2.3:4",
                           "1.2.3.4:65536", "1.2.3.4:655000", "1.2.3.4", "1.2.3.4:", "1.2.3.4:1 ",
                           "1.2.3.4:-1", "1.2.3.4:99999999999", ""})
    EXPECT_FALSE(plax::is_ip_port_text(text)) << text;
}

TEST(SocketAddress, MapsThroughNat64) {
  SocketAddress mapped(InetAddress("10.0.0.1:5000"), AddressFamily::kIpv6);
  ASSERT_EQ(mapped.size(), sizeof(sockaddr_in6));
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(mapped.get());
  char text[INET6_ADDRSTRLEN];
  EXPECT_STREQ(inet_ntop(v6->sin6_family, &v6->sin6_addr, text, sizeof text), "64:ff9b::a00:1");
  EXPECT_EQ(ntohs(v6->sin6_port), 5000);
  EXPECT_EQ(mapped.to_inet().to_string(), "10.0.0.1:5000");
}

TEST(ProxyInfo, IsEnabledByTypeOrAddress) {
  EXPECT_FALSE(ProxyInfo("", "", "", "").is_enabled());
  EXPECT_FALSE(ProxyInfo("http", "0.0.0.0:0", "", "").is_enabled());
  EXPECT_TRUE(ProxyInfo("http", "0.0.0.0:1", "", "").is_enabled());
  EXPECT_TRUE(ProxyInfo("socks10", "", "", "").is_enabled());
}

}  // namespace
}  // namespace Net
