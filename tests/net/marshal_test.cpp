#include "net/marshal.h"

#include <gmock/gmock.h>

#include "net/sdk_marshal.h"
#include "support/hex.h"

namespace PPN {
namespace {

using plax::test::from_hex;
using plax::test::to_hex;
using testing::StrEq;
using testing::ThrowsMessage;

TEST(Marshal, WritesAndReadsExactBytes) {
  PROPERTIES properties;
  properties.set("\xff", "");
  properties.set("a", "bc");
  BlockBuffer buffer;
  Pack pack(buffer);
  pack.push_uint8(1).push_uint16(0x0302).push_uint32(0x07060504).push_uint64(0x0f0e0d0c0b0a0908);
  properties.marshal(pack);
  EXPECT_EQ(plax::to_bytes(pack.bytes()),
            from_hex("01 0203 04050607 08090a0b0c0d0e0f 02000000 010061 02006263 0100ff 0000"));

  Unpack unpack(pack.bytes());
  EXPECT_EQ(unpack.pop_uint8(), 1);
  EXPECT_EQ(unpack.pop_uint16(), 0x0302);
  EXPECT_EQ(unpack.pop_uint32(), 0x07060504u);
  EXPECT_EQ(unpack.pop_uint64(), 0x0f0e0d0c0b0a0908u);
  PROPERTIES read;
  read.set("stale", "entry");
  read.unmarshal(unpack);
  EXPECT_EQ(read.entries, properties.entries);
  EXPECT_EQ(read.get("absent"), "");
  EXPECT_NE(unpack.pop_fetch_ptr(0), nullptr);
}

TEST(Marshal, ReplacesInsideAcrossAndPastTheEnd) {
  const std::pair<size_t, const char*> cases[] = {
      {1, "00cdab"}, {2, "0001cdab"}, {3, "000102cdab"}, {99, "000102cdab"}};
  for (const auto& [position, expected] : cases) {
    BlockBuffer buffer;
    Pack(buffer).push_uint8(0);
    Pack pack(buffer);
    pack.push_uint8(1).push_uint8(2);
    EXPECT_EQ(pack.size(), 2u);
    EXPECT_EQ(pack.replace_uint16(position, 0xabcd), position + 2);
    EXPECT_EQ(to_hex(buffer.bytes()), expected);
  }
}

TEST(Marshal, RefusesWhatDoesNotFit) {
  BlockBuffer buffer;
  Pack pack(buffer);
  pack.push_varstr(std::string(65535, 'x'));
  EXPECT_THAT([&] { pack.push_varstr(std::string(65536, 'x')); },
              ThrowsMessage<PackError>(StrEq("push_varstr: varstr too big")));
  EXPECT_EQ(pack.size(), 65537u);

  plax::BasicBlockBuffer<4, 2> small;
  EXPECT_TRUE(small.append(plax::Bytes(7)));
  EXPECT_FALSE(small.append(plax::Bytes(2)));
  EXPECT_TRUE(small.append(plax::Bytes(1)));
}

TEST(Marshal, TruncatedInputConsumesNothing) {
  const auto bytes = from_hex("0500 61");
  Unpack unpack(bytes);
  EXPECT_THAT([&] { unpack.pop_uint32(); },
              ThrowsMessage<UnpackError>(StrEq("pop_uint32: not enough data")));
  EXPECT_THROW(unpack.pop_fetch_str(4), std::out_of_range);
  EXPECT_EQ(unpack.pop_varstr(), "");
  EXPECT_THROW(unpack.pop_varstr(), UnpackError);
  EXPECT_EQ(unpack.pop_fetch_str(1), "a");

  const auto endless_map = from_hex("ffffffff 0000 0000");
  Unpack map_reader(endless_map);
  EXPECT_THROW(PROPERTIES().unmarshal(map_reader), UnpackError);
}

TEST(SdkMarshal, SupportsBothByteOrders) {
  for (const bool network_order : {false, true}) {
    ubrik::BlockBuffer buffer;
    ubrik::Pack pack(buffer, network_order);
    pack.push_uint16(0x0102).push_uint64(0x030405060708090a).push_uint8(0x0b);
    EXPECT_EQ(to_hex(pack.bytes()),
              network_order ? "0102030405060708090a0b" : "02010a090807060504030b");
    ubrik::Unpack unpack(pack.bytes(), network_order);
    EXPECT_EQ(unpack.pop_uint16(), 0x0102);
    EXPECT_EQ(unpack.pop_uint64(), 0x030405060708090au);
    EXPECT_THAT([&] { unpack.pop_uint32(); }, testing::Throws<ubrik::VoException>(testing::Property(
                                                  &ubrik::VoException::code, 5005)));
    EXPECT_EQ(unpack.pop_uint8(), 0x0b);
  }
}

}  // namespace
}  // namespace PPN
