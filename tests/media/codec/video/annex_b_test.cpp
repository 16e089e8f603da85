/*
 * Checks how an H.264 byte stream is cut into units at its start codes, which are two to four zero
 * bytes followed by a one. Fixed cases pin down the edges of split_nal_units and FindNalStartCode.
 * For random data, a plain scan of the offsets gives the reference that the search has to match in
 * both offset and length.
 */
#include "media/codec/video/annex_b.h"

#include <gtest/gtest.h>

#include <random>

#include "support/hex.h"

namespace plax::test {
namespace {

TEST(AnnexB, SplitsAtStartCodesOfEveryLength) {
  // Bytes before the first start code and empty units are dropped. A start code at the very end
  // begins within the last four bytes, so it stays part of the unit before it.
  const std::pair<const char*, const char*> cases[] = {
      {"ff 000001 67aa 00000001 68bb 0000000001 65cc", "67aa 68bb 65cc "},
      {"00000001 000001 65aabb", "65aabb "},
      {"000001 65aa 00000001", "65aa00000001 "},
      {"000001 65", ""},
      {"0000000001", ""},
      {"65aabbccddee", ""},
      {"", ""},
  };
  for (const auto& [frame, expected] : cases) {
    // The units are views into these bytes, so the bytes must outlive the loop below.
    const Bytes bytes = from_hex(frame);
    std::string units;
    for (ByteView unit : split_nal_units(bytes)) units += to_hex(unit) + " ";
    EXPECT_EQ(units, expected) << frame;
  }
}

// The start code as a scan of every offset finds it.
std::optional<NalStartCode> start_code_at_each_offset(ByteView data) {
  // The bound keeps data[offset + 4] in range, the furthest byte read after four zeros.
  for (size_t offset = 0; offset + 5 <= data.size(); ++offset) {
    size_t zeros = 0;
    while (zeros < 4 && data[offset + zeros] == 0) ++zeros;
    // Five zeros and a one fail at offset 0, where the fifth byte is still zero, and match at
    // offset 1 with length 5.
    if (zeros >= 2 && data[offset + zeros] == 1) return NalStartCode{offset, zeros + 1};
  }
  return std::nullopt;
}

TEST(AnnexB, FindsTheFirstStartCodeThatBeginsBeforeTheLastFourBytes) {
  const std::pair<const char*, std::optional<NalStartCode>> cases[] = {
      {"000001 65aa", NalStartCode{0, 3}},
      {"ff 0000000001 65", NalStartCode{1, 5}},
      {"000000000001 65", NalStartCode{1, 5}},
      {"01 0001 000001 65aa", NalStartCode{3, 3}},
      {"01 0001 000001 65", std::nullopt},
      {"aa 000001 65", std::nullopt},
      {"0000000001", NalStartCode{0, 5}},
      {"000001", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [hex, expected] : cases) {
    const auto found = FindNalStartCode(from_hex(hex));
    ASSERT_EQ(found.has_value(), expected.has_value()) << hex;
    if (!found) continue;
    EXPECT_EQ(found->offset, expected->offset) << hex;
    EXPECT_EQ(found->length, expected->length) << hex;
  }
  // And wherever the zeros and ones fall.
  std::mt19937 random(34);
  for (int round = 0; round < 20000; ++round) {
    Bytes data(random() % 24);
    // Three of the five choices are zero, which makes start codes frequent even in such short
    // data.
    for (uint8_t& byte : data) byte = "\0\0\0\1\x65"[random() % 5];
    const auto found = FindNalStartCode(data);
    const auto expected = start_code_at_each_offset(data);
    ASSERT_EQ(found.has_value(), expected.has_value()) << to_hex(data);
    if (!found) continue;
    ASSERT_EQ(found->offset, expected->offset) << to_hex(data);
    ASSERT_EQ(found->length, expected->length) << to_hex(data);
  }
}

}  // namespace
}  // namespace plax::test
