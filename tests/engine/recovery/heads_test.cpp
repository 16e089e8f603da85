/*
 * Holds the packet heads to fixed bytes: the tests pack a value, compare it with a hex literal,
 * parse it back, and feed the parsers input that is cut or inconsistent. The hex strings are
 * spaced by field, and fields such as lengths and checksums are little-endian. red_packet builds a
 * whole packet with redundant copies, and parse_red takes it apart in two steps, outer head first.
 * Comparing with literals matters because a layout change made in both packer and parser would
 * still survive a round trip.
 */
#include <gtest/gtest.h>

#include "base/byte_io.h"
#include "engine/recovery/fec_head.h"
#include "engine/recovery/live_fec_head.h"
#include "engine/recovery/live_red_head.h"
#include "engine/recovery/red_head.h"
#include "support/hex.h"

namespace plax {
namespace {

using test::from_hex;

// In version 0 the byte 23 holds k 2 and n 3, one nibble each, followed by the index 01. The
// checksum is the plain sum of the body: FF + 02 = 0x101, stored as 01 01. Version 3 has no such
// sum.
TEST(FecHead, EveryVersionHasItsBytes) {
  const FecHead head{0x04030201, 0x08070605, {2, 3}, 1};
  const Bytes body{0xFF, 0x02};
  const char* const expected[] = {
      "ed 01020304 05060708 2301 0101 ff02", "dd 01020304 05060708 4304 0101 ff02",
      "fd 01020304 05060708 01 03020100 0101 ff02", "ac 01020304 05060708 03410001 ff02"};
  for (int version = 0; version < 4; ++version) {
    Bytes packet;
    pack_fec_head_plax(packet, head, version, body);
    append(packet, body);
    EXPECT_EQ(packet, from_hex(expected[version])) << version;
    const auto parsed = unpack_fec_head_plax(packet).value();
    EXPECT_EQ(parsed.head, head);
    EXPECT_EQ(parsed.has_audio_sequence, version >= 2);
    EXPECT_EQ(to_bytes(parsed.body), body);
  }
}

TEST(FecHead, RefusesNonsense) {
  // The bodies are empty, so the zero checksums of the first three are right and only the code can
  // cause the refusal: 54 means k 5 of n 4.
  for (const char* packet : {"ed 00000000 00000000 5400 0000",       // k above n
                             "ed 00000000 00000000 2303 0000",       // index not below n
                             "ed 00000000 00000000 0300 0000",       // k of 0
                             "fd 00000000 00000000 01 03020100"}) {  // no room for the checksum
    EXPECT_FALSE(unpack_fec_head_plax(from_hex(packet))) << packet;
  }
  // One byte short: a version 0 head takes 1 + 8 + 2 + 2 = 13 bytes.
  EXPECT_FALSE(has_fec_head(from_hex("ed 00000000 00000000 2301 00")));
}

TEST(CodingUnit, FramesAndChecksItsData) {
  Bytes unit;
  pack_coding_unit(unit, Bytes{0xAA, 0xBB}, true, 0x0102);
  // The length 6 counts the four-byte number and the two data bytes, not itself or the checksum.
  // The sum covers the same six bytes: 02 + 01 + AA + BB = 0x168.
  EXPECT_EQ(unit, from_hex("0600 6801 02010000 aabb"));
  // The resize appends ten zeros, and the length field lets the parser drop them again.
  unit.resize(20);
  EXPECT_EQ(to_bytes(*unpack_coding_unit(unit, true)), from_hex("02010000 aabb"));
  // Offset 8 is the data byte AA; changing it to AB leaves the stored sum one too low.
  unit[8] ^= 1;
  EXPECT_FALSE(unpack_coding_unit(unit, true));
  // Without a checksum the length is still tested: zero is refused, and so is 3 when only two
  // bytes follow.
  EXPECT_FALSE(unpack_coding_unit(from_hex("0000 aabb"), false));
  EXPECT_FALSE(unpack_coding_unit(from_hex("0300 aabb"), false));
}

// The top two bits of the first byte tell the forms apart: 00 takes three bytes, 01 four and 10
// six. An index equal to n passes here, as {127, 127} shows, though the head tested above refuses
// it.
TEST(LiveFecHead, EveryFormRoundTripsAndRefusesToBeCut) {
  const struct {
    FecGroupSize code;
    int index;
    const char* bytes;
  } cases[] = {{{4, 6}, 5, "020a06"},
               {{5, 6}, 5, "020a86"},
               {{127, 127}, 127, "3ffeff"},
               {{128, 129}, 3, "48020403"},
               {{1, 1024}, 2, "800042000002"}};
  for (const auto& [code, index, bytes] : cases) {
    Bytes packet;
    pack_fec_head_udp_live_push(packet, code, index);
    EXPECT_EQ(test::to_hex(packet), bytes);
    const auto parsed = unpack_fec_head_udp_live_push(packet).value();
    EXPECT_EQ(parsed.code, code);
    EXPECT_EQ(parsed.index, index);
    packet.pop_back();
    EXPECT_FALSE(unpack_fec_head_udp_live_push(packet));
  }
  // The top bits 11 name no form, so six bytes are refused although that is the longest length.
  EXPECT_FALSE(unpack_fec_head_udp_live_push(from_hex("c00000000000")));
}

// Frames data as number 0x100 and packs it behind the copies in earlier, under source number 22.
// The unit gets its own checksum only in versions that carry them.
Bytes red_packet(int version, const std::vector<RedSource>& earlier, const Bytes& data) {
  Bytes unit;
  pack_coding_unit(unit, data, fec_version_has_checksums(version), 0x100);
  Bytes packet;
  pack_fec_and_red_head(packet, {22, 22, kRedCode, 2}, version, unit, 0x100, earlier);
  return packet;
}

std::optional<std::vector<RedEntry>> parse_red(ByteView packet) {
  const auto parsed = unpack_fec_head_plax(packet);
  return parsed ? unpack_fec_and_red_head(*parsed) : std::nullopt;
}

TEST(RedHead, BothFormsHaveTheirBytesAndRefuseToBeCut) {
  // Version 3 stores a copy's number as its distance from the current one: 0x100 - 0xFE = 2, hence
  // 02a1, which the parser turns back into fe000000a1. Version 2 stores each copy as a full coding
  // unit with its own source number and checksum.
  const std::pair<int, const char*> cases[] = {
      {3, "ac 16000000 16000000 04828001  028002 030001  02a1 01b1b2  0500 00010000 c1"},
      {2,
       "fd 16000000 16000000 01 040402e0 8901  e0 0900 14000000  60 0a00 15000000 "
       "0500 9f01 fe000000 a1  0600 6202 ff000000 b1b2  0500 c200 00010000 c1"}};
  for (const auto& [version, bytes] : cases) {
    const Bytes packet = red_packet(version, {{0xFE, {0xA1}}, {0xFF, {0xB1, 0xB2}}}, {0xC1});
    EXPECT_EQ(test::to_hex(packet), test::to_hex(from_hex(bytes)));
    const auto entries = parse_red(packet).value();
    ASSERT_EQ(entries.size(), 3U);
    const char* const payloads[] = {"fe000000a1", "ff000000b1b2", "00010000c1"};
    for (uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(entries[i].source_number, 20 + i);
      EXPECT_EQ(test::to_hex(entries[i].payload), payloads[i]);
      EXPECT_EQ(entries[i].redundant, i < 2);
    }
    for (size_t size = 0; size < packet.size(); ++size) {
      EXPECT_FALSE(parse_red(ByteView(packet).first(size))) << size;
    }
  }
}

TEST(RedHead, LimitsItsItems) {
  const std::vector<RedSource> large{{1, Bytes(794)}, {2, Bytes(794)}};
  // Two entries are the current packet and one copy, so the packer has dropped a copy that did not
  // fit. One more byte of current data leaves room for none.
  EXPECT_EQ(parse_red(red_packet(3, large, Bytes(494)))->size(), 2U);
  EXPECT_FALSE(unpack_fec_head_plax(red_packet(3, large, Bytes(495)))->has_red_items);
  EXPECT_TRUE(parse_red(red_packet(3, std::vector<RedSource>(9, {1, {1}}), {1})));
  // The parser accepts nine copies but not ten, and the packer does not enforce this.
  EXPECT_FALSE(parse_red(red_packet(3, std::vector<RedSource>(10, {1, {1}}), {1})));
}

TEST(LiveRedHead, BothDurationFormsHaveTheirBytes) {
  const LiveRedSource earlier[] = {{from_hex("0150 a1"), true, 950},
                                   {from_hex("b1b2"), false, 980}};
  const LiveRedSource current{from_hex("c1"), false, 1000};
  // The bytes 1e14 are the gaps 30 (950 to 980) and 20 (980 to 1000). The parser subtracts them
  // from the current timestamp to date the copies.
  for (const auto& [duration_bytes, words] :
       {std::pair{false, "6780 4480 2000"}, {true, "6180 4080 2200 1e14"}}) {
    Bytes packet = from_hex("08 0700 00e803");
    ASSERT_TRUE(pack_red_head_udp_live_push(packet, current, earlier, duration_bytes));
    EXPECT_EQ(packet, from_hex(std::string("08 0700 00e803") + words + "0150a1 b1b2 c1"));

    const auto units = unpack_fec_and_red_head_udp_live_push(packet, 9).value();
    ASSERT_EQ(units.size(), 3U);
    EXPECT_EQ(units[0].tsn, 7U);
    EXPECT_EQ(units[0].extensions.at(0), Bytes{0x50});
    EXPECT_EQ(units[0].payload, Bytes{0xA1});
    EXPECT_EQ(units[0].timestamp, 950U);
    EXPECT_EQ(units[1].timestamp, 980U);
    EXPECT_EQ(units[2].payload, current.data);
  }
  Bytes out;
  // At 1101 the current packet lies 121 after the copy at 980. In the next line the times are fine
  // and the size alone is refused.
  EXPECT_FALSE(pack_red_head_udp_live_push(out, {{1}, false, 1101}, earlier, false));
  EXPECT_FALSE(pack_red_head_udp_live_push(out, {Bytes(1024), false, 1000}, earlier, false));
}

TEST(LiveMediaUnit, IsSplitIntoHeadExtensionsAndPayload) {
  // In 81 the low bits give extension 0 one byte, and the top bit says that another extension
  // follows; 0c gives extension 1 four bytes and ends the list.
  const Bytes packet = from_hex("c0 0100 04030201  8107 0c 11223344  ee");
  const auto unit = read_udp_live_media_unit(packet, 5).value();
  EXPECT_EQ(unit.head.size(), 7U);
  EXPECT_EQ(unit.timestamp, 0x01020304U);
  EXPECT_EQ(unit.extensions, (std::map<uint32_t, Bytes>{{0, {7}}, {1, from_hex("11223344")}}));
  EXPECT_EQ(unit.payload, Bytes{0xEE});
  // Stops before the cut that would remove only the payload byte ee, since head and extensions
  // would then be whole.
  for (size_t size = 0; size < packet.size() - 1; ++size) {
    EXPECT_FALSE(read_udp_live_media_unit(ByteView(packet).first(size), 5)) << size;
  }
}

}  // namespace
}  // namespace plax
