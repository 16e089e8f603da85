/*
 * Checks the packets that ask for lost media and those that carry it again, in both format
 * versions. Requests or payloads are added to a packer, pack() turns them into numbered packets
 * and empties the packer, and unpack() reads them back, often in the same object. Received packets
 * are also built by hand, to show that broken, oversized or repeated content is cut down to its
 * usable part. The allocator given to the packers numbers and counts packets, so sharing one
 * changes the expected bytes.
 */
#include <gtest/gtest.h>

#include "engine/recovery/nack_packer.h"
#include "engine/recovery/rtx_packer.h"
#include "fixtures.h"
#include "support/hex.h"

namespace plax::test {
namespace {

// The framework builds a new fixture for each test, so packet numbers and counts start afresh
// there, while the packers inside one test share them.
class ArqPackets : public testing::Test {
 protected:
  std::shared_ptr<PacketTsnAllocator> tags_ = std::make_shared<PacketTsnAllocator>();
};

TEST_F(ArqPackets, NackHasItsBytesInBothVersions) {
  const char* const expected[] = {"02 00000000 00 06 0807060504030201",
                                  "02 01000000 00 09 44332211"};
  for (const int version : {1, 2}) {
    NackPacker packer(version, tags_);
    NackRequest request{.uid = 0x0102030405060708, .ssrc = 0x11223344, .media_type = kVideo};
    // The list is still empty here. Such a request leaves no item behind and does not block the
    // next one for the same stream.
    packer.add_nack(request);
    // A range names its base and up to 32 numbers after it, so 132 is the last one that 100 can
    // reach and 133 needs a second range.
    request.sequences = {100, 101, 103, 132, 133};
    packer.add_nack(request);
    request.sequences = {7};
    // Same stream and kind as the pending list, and 7 does not join it: the video item read back
    // holds just the five numbers. The audio request below gets an item of its own, hence 1 + 5 =
    // 6 received.
    packer.add_nack(request);
    request.media_type = kAudio;
    packer.add_nack(request);

    const auto packets = packer.pack();
    ASSERT_EQ(packets.size(), 1U);
    EXPECT_EQ(packets[0].bytes,
              from_hex(std::string(expected[version - 1]) +
                       "00 01 07000000 00000000  81 02 64000000 05000080 85000000 00000000"));
    EXPECT_TRUE(packer.pack().empty());

    const auto requests = packer.unpack(packets[0].bytes);
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[1], (NackRequest{version == 1 ? request.uid : 0,
                                        version == 2 ? request.ssrc : 0,
                                        kVideo,
                                        version == 1,
                                        version == 2,
                                        {100, 101, 103, 132, 133}}));
    EXPECT_EQ(packer.received_count(), 6U);
  }
  // Both rounds used the one allocator, which is also why the second expected packet bears number
  // 1.
  EXPECT_EQ(tags_->received(TagType::kNack), 2U);
}

// The sizes make a stream end at every distance from the end of a packet.
TEST_F(ArqPackets, LongNackListsSpanPacketsAndLoseNothing) {
  using Lists = std::map<std::pair<uint64_t, MediaKind>, std::vector<uint32_t>>;
  for (const int version : {1, 2}) {
    for (uint32_t ranges = 45; ranges < 200; ++ranges) {
      NackPacker packer(version, tags_);
      Lists asked;
      for (uint32_t stream = 1; stream <= 4; ++stream) {
        for (const MediaKind kind : {kAudio, kVideo}) {
          auto& list = asked[{stream, kind}];
          // Steps of 40 exceed the reach of a range, so each number costs a whole range of 8
          // bytes. Even the shortest case, 4 audio lists of 45, takes 1440 bytes and cannot fit
          // one packet of 1300.
          for (uint32_t i = 0; i < (kind == kAudio ? ranges : stream); ++i) list.push_back(i * 40);
          packer.add_nack({stream, stream, kind, false, false, list});
        }
      }
      Lists read;
      for (const PackedItem& packet : packer.pack()) {
        ASSERT_LE(packet.bytes.size(), 1300U);
        for (const NackRequest& request : packer.unpack(packet.bytes)) {
          ASSERT_FALSE(request.sequences.empty());
          // One of the two is 0, depending on the version, so their sum is the stream number.
          // Appending the pieces as they come makes the comparison check order and duplicates too.
          auto& list = read[{request.uid + request.ssrc, request.media_type}];
          list.insert(list.end(), request.sequences.begin(), request.sequences.end());
        }
      }
      ASSERT_EQ(read, asked) << version << " " << ranges;
    }
  }
}

TEST_F(ArqPackets, MalformedPacketsGiveWhatCouldBeRead) {
  NackPacker nacks(2, tags_);
  EXPECT_TRUE(nacks.unpack(from_hex("020000000000 0a 01000000 8101 0100000000000000")).empty());
  EXPECT_TRUE(nacks.unpack(from_hex("020000000000 09 01000000 8101 01000000")).empty());
  // Three ranges are announced but one is complete, and its numbers are kept.
  EXPECT_EQ(
      nacks.unpack(from_hex("020000000000 09 01000000 8103 0500000001000000 09"))[0].sequences,
      (std::vector<uint32_t>{5, 6}));

  RtxPacker rtx(2, tags_);
  EXPECT_TRUE(rtx.unpack(1, from_hex("030000000000 05 01000000 810100aa")).empty());
  // The last item announces five bytes and has one. It is dropped, and the two items before it
  // survive.
  const auto items =
      rtx.unpack(1, from_hex("030000000000 09 01000000 010100aa 820100bb 02000000 810500cc"));
  ASSERT_EQ(items.size(), 2U);
  EXPECT_EQ(items[1].media_type, MediaKind::kKeyVideo);
  EXPECT_EQ(items[1].bytes, Bytes{0xBB});
}

// A version 2 NACK packet of groups, each of one item: (ssrc, media type, ranges of base and mask).
struct NackGroup {
  uint32_t ssrc = 1;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
};

Bytes nack_packet(const std::vector<NackGroup>& groups) {
  Bytes packet = from_hex("020000000000 09");
  for (const NackGroup& group : groups) {
    append_le<uint32_t>(packet, group.ssrc);
    append_le<uint8_t>(packet, 0x81);
    // The count takes one byte, so callers must split lists of more than 255 ranges.
    append_le<uint8_t>(packet, group.ranges.size());
    for (const auto& [base, mask] : group.ranges) {
      append_le<uint32_t>(packet, base);
      append_le<uint32_t>(packet, mask);
    }
  }
  return packet;
}

// A packet of tens of kilobytes once named hundreds of thousands of numbers, each looked up and
// logged. What it names is cut where no history could answer more, before it is expanded.
TEST_F(ArqPackets, AReceivedNackIsCutBeforeItIsExpanded) {
  constexpr size_t kMost = NackPacker::kMaxSequencesPerPacket;
  static constexpr uint32_t kFull = 0xFFFFFFFF;
  // Full ranges of 33 numbers, 100 apart, then one of the rest.
  const auto ranges = [](size_t numbers) {
    std::vector<std::pair<uint32_t, uint32_t>> list;
    // The gap of 100 keeps ranges from overlapping; repeated numbers would be dropped and spoil
    // the count.
    for (; numbers >= 33; numbers -= 33) list.emplace_back(list.size() * 100, kFull);
    // The base counts as one number, so 5 left over need 4 mask bits: (1 << 4) - 1 = 0b1111. At
    // most 32 are left here, which keeps the shift below the width of the type.
    if (numbers > 0) list.emplace_back(list.size() * 100, (1U << (numbers - 1)) - 1);
    return list;
  };
  for (const size_t asked : {kMost - 1, kMost, kMost + 1, 6 * kMost}) {
    NackPacker nacks(2, tags_);
    std::vector<NackGroup> groups;
    auto list = ranges(asked);
    // Items hold up to 255 ranges.
    while (!list.empty()) {
      const size_t count = std::min<size_t>(list.size(), 255);
      groups.push_back({1, {list.begin(), list.begin() + count}});
      list.erase(list.begin(), list.begin() + count);
    }
    size_t taken = 0;
    for (const NackRequest& request : nacks.unpack(nack_packet(groups))) {
      taken += request.sequences.size();
    }
    EXPECT_EQ(taken, std::min(asked, kMost)) << asked;
    EXPECT_EQ(nacks.received_count(), taken);
  }

  constexpr size_t kRequests = NackPacker::kMaxRequestsPerPacket;
  for (const size_t asked : {kRequests, kRequests + 1}) {
    std::vector<NackGroup> groups;
    // Each request has its own ssrc, so none can merge, and the last one kept shows that the cut
    // falls at the end.
    for (uint32_t i = 0; i < asked; ++i) groups.push_back({i, {{i, 0}}});
    const auto requests = NackPacker(2, tags_).unpack(nack_packet(groups));
    ASSERT_EQ(requests.size(), kRequests) << asked;
    EXPECT_EQ(requests.back().ssrc, kRequests - 1);
    EXPECT_EQ(requests.back().sequences, std::vector<uint32_t>{kRequests - 1});
  }
}

// Numbers keep the order in which they are first named. {10, 0b11} gives 10, 11, 12; {11, 0b1}
// then names 11 and 12 again and adds nothing. 65536 follows 65535 without wrapping, so it stays
// distinct from 0.
TEST_F(ArqPackets, AReceivedRequestNamesANumberOnce) {
  const struct {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    std::vector<uint32_t> sequences;
  } cases[] = {
      {{{10, 0b11}, {11, 0b1}, {10, 0}}, {10, 11, 12}},
      {{{20, 0}, {10, 0}, {20, 0}, {65535, 0b1}, {0, 0}}, {20, 10, 65535, 65536, 0}},
      {{{7, 0}, {7, 0}, {7, 0}}, {7}},
  };
  for (const auto& c : cases) {
    NackPacker nacks(2, tags_);
    const auto requests = nacks.unpack(nack_packet({{5, c.ranges}}));
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].sequences, c.sequences);
    EXPECT_EQ(nacks.received_count(), c.sequences.size());
  }
}

TEST_F(ArqPackets, RetransmissionFormsHaveTheirBytesAndLimits) {
  const struct {
    int version;
    bool by_uid;
    const char* bytes;
    // The largest payload is 1400 less the bytes in front of it: 7, 18 and 14 in the three forms.
    size_t largest;
    uint64_t uid;
    uint32_t ssrc;
  } cases[] = {{1, false, "03 00000000 01 04 aabb", 1393, 99, 0},
               {1, true, "03 00000000 00 06 0500000000000000 81 0200 aabb", 1382, 5, 0},
               {2, false, "03 00000000 00 09 06000000 81 0200 aabb", 1386, 0, 6}};
  for (const auto& form : cases) {
    RtxPacker packer(form.version, std::make_shared<PacketTsnAllocator>());
    // The middle payload is one byte too long and is dropped without harming its neighbours, which
    // leaves two packets.
    packer.add_packets(
        {5, 6, kVideo, {{0xAA, 0xBB}, Bytes(form.largest + 1), Bytes(form.largest)}});
    const auto packets = packer.pack(form.by_uid);
    ASSERT_EQ(packets.size(), 2U);
    EXPECT_EQ(packets[0].bytes, from_hex(form.bytes));
    EXPECT_EQ(packets[0].ssrc, form.ssrc);
    EXPECT_EQ(packets[1].bytes.size(), 1400U);

    // The 99 passed in is the uid of the result only in the first form, whose packet names no
    // stream.
    const PackedItem item = packer.unpack(99, packets[0].bytes).at(0);
    EXPECT_EQ(item.bytes, (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(std::tuple(item.uid, item.ssrc, item.media_type, item.has_stream_ssrc),
              std::tuple(form.uid, form.ssrc, kVideo, form.version == 2));

    packer.set_tag_type(TagType::kRtxAnyAge);
    packer.add_packets({5, 6, kVideo, {{1}}});
    EXPECT_EQ(packer.pack(form.by_uid).at(0).bytes[0], 5);
  }
}

}  // namespace
}  // namespace plax::test
