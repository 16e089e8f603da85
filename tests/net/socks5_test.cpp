#include "net/socks5.h"

#include <gtest/gtest.h>

#include "support/hex.h"

namespace Net {
namespace {

using plax::test::from_hex;
using plax::test::to_hex;

// Feeds the proxy's bytes one at a time. Returns what the client said, then how it ended.
std::string converse(const ProxyInfo& proxy, const char* replies) {
  Socks5Handshake handshake(proxy, Socks5Command::kUdpAssociate, {});
  std::string said = to_hex(handshake.greeting());
  try {
    for (const uint8_t byte : from_hex(replies))
      if (const auto answer = handshake.receive({&byte, 1}); !answer.empty())
        said += ' ' + to_hex(answer);
  } catch (const BASE::NioException& error) {
    return said + " !" + error.what();
  }
  return said + " =" + (handshake.done() ? handshake.bound_address().to_string() : "waiting");
}

TEST(Socks5Handshake, Conversations) {
  const ProxyInfo open("socks5", "10.0.0.9:1080", "", "");
  const ProxyInfo login("socks10", "10.0.0.9:1080", "u", "pw");
  const ProxyInfo too_long("socks5", "10.0.0.9:1080", std::string(256, 'u'), "");
  const std::tuple<ProxyInfo, const char*, const char*> cases[] = {
      {open, "0500 050000010a0000011f40", "050100 05030001000000000000 =10.0.0.1:8000"},
      {open, "0500 05000001000000001f40", "050100 05030001000000000000 =10.0.0.9:8000"},
      {login, "0a02 0100 0a0000010a0000011f40",
       "0a020002 010175027077 0a030001000000000000 =10.0.0.1:8000"},
      {open, "0502", "050100 010000 =waiting"},
      {login, "0500", "0a020002 !negotiated error "},
      {open, "05ff", "050100 !negotiated type error "},
      {open, "0502 0500", "050100 010000 !auth error "},
      {open, "0502 0101", "050100 010000 !auth fail"},
      {too_long, "0502", "05020002 !send auth error "},
      {open, "0500 05020001000000000000", "050100 05030001000000000000 !connect error"},
      {open, "0500 05000004000000000000", "050100 05030001000000000000 !connect bind error "},
  };
  for (const auto& [proxy, replies, expected] : cases)
    EXPECT_EQ(converse(proxy, replies), expected);
}

TEST(Socks5Relay, WrapsAndUnwrapsDatagrams) {
  const InetAddress peer("10.0.0.1:8000");
  const auto wrapped = wrap_for_relay({peer, plax::byte_view("a")});
  EXPECT_EQ(to_hex(wrapped), "000000010a0000011f4061");
  EXPECT_EQ(unwrap_from_relay(wrapped)->peer, peer);
  EXPECT_EQ(to_hex(unwrap_from_relay(wrapped)->payload), "61");
  EXPECT_FALSE(unwrap_from_relay(plax::ByteView(wrapped).first(10)));
}

}  // namespace
}  // namespace Net
