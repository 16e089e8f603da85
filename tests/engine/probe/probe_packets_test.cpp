#include "engine/probe/probe_packets.h"

#include <gtest/gtest.h>

#include "support/hex.h"

namespace plax {
namespace {

using test::from_hex;
using test::to_hex;

NetDetectEcho body() {
  NetDetectEcho echo;
  echo.seq = 1;
  echo.timestamp = 0x1122334455667788;
  echo.payload = "ab";
  return echo;
}

TEST(ProbePacketsTest, RelayProbeNamesItsTargetForAProxy) {
  const Bytes probe = make_relay_probe({"10.1.2.3", 8080}, 0x0102030405060708, body());
  EXPECT_EQ(to_hex(probe), to_hex(from_hex("3000 32 00 0000000000000000"
                                           "1f90 0000 0a010203"  // port, then the address
                                           "0807060504030201"
                                           "01000000 8877665544332211 0200 6162 00000000")));
  EXPECT_EQ(read_relay_echo(probe)->timestamp, 0x1122334455667788u);
}

TEST(ProbePacketsTest, LiveProbeAndItsEcho) {
  Bytes probe = make_live_probe(body());
  EXPECT_EQ(to_hex(probe), to_hex(from_hex("1c00 36 80 00000000"
                                           "01000000 8877665544332211 0200 6162 00000000")));
  EXPECT_FALSE(read_live_echo(probe));  // A probe is no echo.
  probe[2] = 0x37;
  ASSERT_TRUE(read_live_echo(probe));
  EXPECT_EQ(read_live_echo(probe)->seq, 1u);
}

TEST(ProbePacketsTest, BrokenEchoesAreDropped) {
  const Bytes relay = make_relay_probe({"10.1.2.3", 8080}, 7, body());
  Bytes live = make_live_probe(body());
  live[2] = 0x37;

  Bytes long_by_one = relay;
  long_by_one.push_back(0);
  Bytes length_off = relay;
  length_off[0] += 1;
  Bytes other_command = relay;
  other_command[2] = 51;
  // Each with a length field that fits it.
  Bytes header_only(relay.begin(), relay.begin() + 28);
  header_only[0] = 28;
  Bytes short_header(relay.begin(), relay.begin() + 27);
  short_header[0] = 27;
  Bytes cut_body(relay.begin(), relay.end() - 3);
  cut_body[0] = static_cast<uint8_t>(cut_body.size());

  for (const Bytes& datagram :
       {long_by_one, length_off, other_command, header_only, short_header, cut_body, live}) {
    SCOPED_TRACE(to_hex(datagram));
    EXPECT_FALSE(read_relay_echo(datagram));
  }
  EXPECT_FALSE(read_live_echo(relay));
  EXPECT_FALSE(read_live_echo(Bytes(live.begin(), live.begin() + 9)));
}

}  // namespace
}  // namespace plax
