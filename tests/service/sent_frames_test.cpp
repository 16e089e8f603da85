// The frames a relay counts as sent, from datagrams laid out as a sender lays them out.
#include "service/sent_frames.h"

#include <gtest/gtest.h>

#include "engine/protocol/media_messages.h"
#include "engine/protocol/video_frame_head.h"
#include "engine/recovery/fec_head.h"

namespace plax::service {
namespace {

constexpr uint64_t kUid = 7;

// Fragments of one frame, each in a group of its own of one source and one repair packet.
struct Sender {
  SentFrames frames;
  int fec_version = 3;  // 0 to 3, or -1 for FEC off
  uint32_t tsn = 0;

  void send(Command command, uint32_t frame_num, uint16_t index, uint16_t total, int64_t time_us) {
    VIDEO_PACKET_HEADER place;
    place.frame_num = frame_num;
    place.index = index;
    place.total = total;
    Bytes fragment(40, 0xAB);
    if (index == 0) fragment = VideoFrameHead{.width = 640, .height = 360}.wrap(fragment);
    const Bytes media = PPN::serialize(place, TurnData(fragment));
    if (fec_version < 0) {
      Bytes packet{kFecOffTag};
      packet.insert(packet.end(), media.begin(), media.end());
      return put(command, packet, time_us);
    }
    Bytes unit;
    pack_coding_unit(unit, media, fec_version_has_checksums(fec_version));
    for (int i = 0; i < 2; ++i) {
      const FecHead head{.tsn = tsn++, .source_number = frame_num, .code = {1, 2}, .index = i};
      Bytes packet;
      pack_fec_head_plax(packet, head, fec_version, unit);
      // A repair packet's body is its group's parity, here the unit itself.
      packet.insert(packet.end(), unit.begin(), unit.end());
      put(command, packet, time_us);
    }
  }

  void put(Command command, ByteView packet, int64_t time_us) {
    const SUPER_HEADER header(command, kUid, 1, 1);
    const Bytes datagram = wire::make_datagram(header, TurnData(to_bytes(packet)));
    frames.on_datagram(header, datagram, time_us);
  }
};

TEST(SentFrames, AFrameIsSentOnceAllItsFragmentsWentOut) {
  for (const int version : {-1, 0, 1, 2, 3}) {
    SCOPED_TRACE(version);
    Sender sender{.fec_version = version};
    // Frame 1 whole, in order; frame 2 only in part; frame 3 out of order, a fragment twice.
    sender.send(Command::kKeyVideo, 1, 0, 2, 1000);
    sender.send(Command::kKeyVideo, 1, 1, 2, 1100);
    sender.send(Command::kVideo, 2, 0, 3, 2000);
    sender.send(Command::kVideo, 2, 2, 3, 2100);
    sender.send(Command::kVideo, 3, 1, 2, 3000);
    sender.send(Command::kVideo, 3, 1, 2, 3050);
    sender.send(Command::kVideo, 3, 0, 2, 3100);
    // Again once whole, as a sender repeats no original; and a lone fragment with a wrong total.
    sender.send(Command::kVideo, 3, 0, 2, 3200);
    sender.send(Command::kVideo, 3, 1, 2, 3300);
    sender.send(Command::kVideo, 4, 0, 1, 4000);
    sender.send(Command::kVideo, 4, 0, 2, 4100);
    // The low layer numbers its frames apart, also where it stands in for the high one.
    sender.send(Command::kVideoLow, 1, 0, 1, 5000);
    sender.send(Command::kKeyVideoLowAsHigh, 2, 0, 1, 5100);

    const auto streams = sender.frames.of(kUid);
    ASSERT_EQ(streams.size(), 2u);
    const auto& high = streams.at(Command::kVideo);
    ASSERT_EQ(high.size(), 3u);
    EXPECT_EQ(high[0].first_us, 1000);
    EXPECT_EQ(high[0].width, 640u);
    EXPECT_EQ(high[0].height, 360u);
    EXPECT_EQ(high[1].first_us, 3000);
    EXPECT_EQ(high[1].width, 640u);
    EXPECT_EQ(high[2].first_us, 4000);
    EXPECT_EQ(streams.at(Command::kVideoLow).size(), 2u);
    EXPECT_TRUE(sender.frames.of(kUid + 1).empty());
  }
}

TEST(SentFrames, IgnoresWhatIsNotVideoOrIsCutShort) {
  Sender sender;
  sender.send(Command::kAudio, 1, 0, 1, 1000);
  Bytes cut =
      wire::make_datagram(SUPER_HEADER(Command::kVideo, kUid, 1, 1), TurnData(Bytes(20, 1)));
  sender.frames.on_datagram(SUPER_HEADER(Command::kVideo, kUid, 1, 1), cut, 2000);
  EXPECT_TRUE(sender.frames.of(kUid).empty());
}

}  // namespace
}  // namespace plax::service
