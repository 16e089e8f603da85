#include "media/codec/video/annex_b.h"

#include <gtest/gtest.h>

#include "support/hex.h"

namespace plax::test {
namespace {

TEST(AnnexB, SplitsAtStartCodesOfEveryLength) {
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
    const Bytes bytes = from_hex(frame);
    std::string units;
    for (ByteView unit : split_nal_units(bytes)) units += to_hex(unit) + " ";
    EXPECT_EQ(units, expected) << frame;
  }
}

}  // namespace
}  // namespace plax::test
