// A sender and a receiver in virtual time, with every packet in its wire form.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

#include "base/clock.h"
#include "engine/recovery/nack_packer.h"
#include "engine/recovery/rtx_packer.h"
#include "fixtures.h"
#include "support/simulated_clock.h"

namespace plax::test {
namespace {

// One direction: loses a fifth, doubles some, and delays by 40 to 60 ms, which reorders.
class RoughPath {
 public:
  RoughPath(uint32_t seed, std::function<void(ByteView)> on_arrival)
      : random_(seed), on_arrival_(std::move(on_arrival)) {}

  void send(ByteView packet) {
    if (random_() % 100 < 20) return;
    for (int copies = random_() % 100 < 3 ? 2 : 1; copies > 0; --copies) {
      in_transit_.emplace(now_ms() + 40 + random_() % 21, to_bytes(packet));
    }
  }

  void deliver() {
    while (!in_transit_.empty() && in_transit_.begin()->first <= now_ms()) {
      on_arrival_(in_transit_.extract(in_transit_.begin()).mapped());
    }
  }

 private:
  std::mt19937 random_;
  std::function<void(ByteView)> on_arrival_;
  std::multimap<int64_t, Bytes> in_transit_;
};

TEST(Simulation, VideoSurvivesTwentyPercentLossPastTheSixteenBitWraps) {
  constexpr uint32_t kPackets = 115'000;
  constexpr uint32_t kSsrc = 0x14;
  SimulatedClock clock;
  VideoTransmission sender(4, 5, kVideo, kSession, false);
  VideoTransmission receiver(4, 5, kVideo, kSession, false);
  for (Transmission* side : {&sender, &receiver}) {
    side->enable(true);
    side->set_rtt(100);
    side->set_fec_version(3);  // Without checksums, so a wrong repair would get through.
  }
  const auto tags = std::make_shared<PacketTsnAllocator>();
  NackPacker nacks(2, tags);
  RtxPacker rtx(2, tags);

  RoughPath media(1, [&](ByteView packet) { receiver.unpack_video_packet(packet, kVideo, kSsrc); });
  RoughPath resent(2, [&](ByteView packet) {
    for (const PackedItem& item : rtx.unpack(0, packet)) {
      receiver.unpack_video_packet(item.bytes, item.media_type, item.ssrc);
    }
  });
  RoughPath back(3, [&](ByteView packet) {
    for (const NackRequest& nack : nacks.unpack(packet)) {
      RtxAnswer answer = sender.get_retransmissions(nack.sequences, nack.media_type, false);
      rtx.add_packets({0, nack.ssrc, nack.media_type, std::move(answer.packets)});
    }
    for (const PackedItem& item : rtx.pack(false)) resent.send(item.bytes);
  });

  sender.packet_output = [&](ByteView packet, const SendContext&) { media.send(packet); };
  std::vector<int> arrivals(kPackets);
  uint32_t highest_tsn = 0;
  receiver.unpacked_output = [&](const UnpackedPacket& packet) {
    ASSERT_EQ(number_of(packet.payload), packet.source_number);
    ASSERT_EQ(++arrivals.at(packet.source_number), 1);
    highest_tsn = std::max(highest_tsn, packet.group_last);
  };

  // A frame of eight packets every 20 ms, and two more seconds for the last answers.
  uint32_t next = 0;
  for (uint32_t tick = 0; tick < kPackets / 2 + 400; ++tick) {
    clock.advance_ms(5);
    for (RoughPath* path : {&media, &resent, &back}) path->deliver();
    if (tick % 4 != 0) continue;
    for (int i = 0; i < 8 && next < kPackets; ++i) {
      sender.send_video_packet(kVideo, {}, numbered_payload(next++));
    }
    nacks.add_nack({0, kSsrc, kVideo, false, true, receiver.get_nack_list(kVideo)});
    for (const PackedItem& item : nacks.pack()) back.send(item.bytes);
  }

  ASSERT_GT(highest_tsn, 131'072U + 10'000);
  // The last stretch lies wholly beyond the second wrap.
  constexpr uint32_t kStretch = 10'000;
  for (uint32_t end = kPackets; end >= kStretch; end -= kStretch / 2) {
    const auto stretch = std::span(arrivals).subspan(end - kStretch, kStretch);
    EXPECT_LE(std::ranges::count(stretch, 0), kStretch / 1000) << "before packet " << end;
  }
  RecordProperty("lost", static_cast<int>(std::ranges::count(arrivals, 0)));
}

}  // namespace
}  // namespace plax::test
