#include "engine/session/loss_repair.h"

#include <gmock/gmock.h>

#include "engine/protocol/media_messages.h"
#include "engine/protocol/wire.h"

namespace plax {
namespace {

// What a padding datagram was before it was built over its filler: the same bytes are sent.
Bytes padding_as_a_media_body(const SUPER_HEADER& header, ByteView tag, ByteView filler) {
  Bytes payload(tag.begin(), tag.end());
  payload.insert(payload.end(), filler.begin(), filler.end());
  return wire::make_datagram(header, TurnData(std::move(payload)));
}

TEST(PaddingDatagram, IsTheMediaBodyOfItsTagAndFiller) {
  PPN::BlockBuffer head;  // Kept from case to case, as the pacer keeps it.
  const SUPER_HEADER header(Command::kRtx, 0x1122334455667788, 0x0a00000100001f40, 0x99aa);
  const auto tag = TsnTag{.type = TagType::kPadding, .tsn = 0x01020304}.bytes();
  for (const size_t size : {size_t{0}, size_t{1}, size_t{799}, size_t{1200}, size_t{65'499}}) {
    Bytes filler(size);
    for (size_t i = 0; i < size; ++i) filler[i] = static_cast<uint8_t>(i * 7 + 3);
    const Bytes expected = padding_as_a_media_body(header, tag, filler);
    ASSERT_TRUE(make_padding_datagram(header, tag, filler, head)) << size;
    EXPECT_EQ(filler, expected) << size;
  }
  // One byte more does not fit the datagram's length, and leaves the filler as it was.
  Bytes filler(65'500, 0x5a);
  EXPECT_FALSE(make_padding_datagram(header, tag, filler, head));
  EXPECT_EQ(filler, Bytes(65'500, 0x5a));
}

}  // namespace
}  // namespace plax
