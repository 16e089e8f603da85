#include "engine/session/loss_repair.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/engine_log.h"
#include "base/log_throttle.h"
#include "engine/protocol/media_messages.h"
#include "engine/protocol/wire.h"
#include "engine/qos/video_packetizer.h"
#include "engine/recovery/rtx_packer.h"
#include "engine/recovery/transmission.h"
#include "engine/session/session_media.h"
#include "media_client.h"
#include "scripted_meeting_relay.h"
#include "support/temp_folder.h"
#include "support/wait.h"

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

namespace plax::test {
namespace {

constexpr uint64_t kClient = 7;
constexpr uint64_t kOwner = 1000;
constexpr uint64_t kOther = 1001;
// As the relay numbers them: the audio stream, then the high and the low layer.
const std::vector<uint32_t> kOwnerStreams = {0x1000, 0x1014, 0x1011};
const std::vector<uint32_t> kOtherStreams = {0x2000, 0x2014, 0x2011};
constexpr uint32_t kOwnerAudio = 0x1000;
constexpr uint32_t kOwnerHigh = 0x1014;

// The transmission packets of a member's audio and of its key frames, as its session sends them
// and sends them again, numbered on from one call to the next.
class MemberPackets {
 public:
  MemberPackets() {
    for (Transmission* transmission : std::array<Transmission*, 2>{&audio_, &key_video_}) {
      transmission->set_fec_version(3);
      transmission->enable(true);
      transmission->packet_output = [this](ByteView packet, const SendContext&) {
        if (!packet_) packet_ = to_bytes(packet);
      };
    }
    // Each packet carries its own sound only.
    audio_.disable_red();
  }

  // The content is MediaClient::audio_packet(number).
  Bytes audio(uint32_t number) {
    audio_.send_audio_packet(MediaClient::audio_packet(number), number);
    return take();
  }
  // A key frame of one packet.
  Bytes key_frame(uint32_t number) {
    const Bytes frame = MediaClient::video_frame(number, 200, true);
    send_video_frame({.bytes = frame, .ssrc = kOwnerHigh, .key = true, .frame_num = number}, 1000,
                     {}, key_video_);
    return take();
  }

 private:
  // The source packet, without the repair packets that may follow it.
  Bytes take() { return std::exchange(packet_, std::nullopt).value(); }

  AudioTransmission audio_{4, 5, TransmissionMode::kMediaSession, false};
  VideoTransmission key_video_{4, 4, MediaKind::kKeyVideo, TransmissionMode::kMediaSession, false};
  std::optional<Bytes> packet_;
};

// A retransmission payload of `packet`: packing 2 names the stream by ssrc, packing 1 by its
// member's uid.
Bytes retransmission(int packing, uint32_t ssrc, MediaKind kind, Bytes packet) {
  RtxPacker packer(packing, std::make_shared<PacketTsnAllocator>());
  packer.add_packets({.uid = kOwner, .ssrc = ssrc, .media_type = kind, .packets = {packet}});
  return packer.pack(/*by_uid=*/true).at(0).bytes;
}

// A meeting with the owner of some streams and another member, on a relay that passes on each
// member's retransmissions whatever their items name, as the relay does with a member's audio.
class RetransmissionTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(relay_.accept_login());
    ASSERT_TRUE(client_.await("login 200"));
    relay_.push_publications({{kOwner, kOwnerStreams}, {kOther, kOtherStreams}});
    // The owner's streams are known once its own retransmission of its audio is heard.
    const uint32_t first = next_number_++;
    const Bytes first_again =
        retransmission(2, kOwnerAudio, MediaKind::kAudio, owner_.audio(first));
    ASSERT_TRUE(wait_until([&] {
      speak();
      relay_.pump_signalling();
      send_again(kOwner, first_again);
      return heard(first);
    }));
    ASSERT_TRUE(wait_until([&] {
      const auto member = client_.session_member(kOwner);
      return member && member->video(kOwnerHigh, MediaKind::kKeyVideo);
    }));
  }

  // Members that fall silent for a period leave.
  void speak() {
    relay_.send_audio_from(kOther);
    relay_.send_from(kOwner, Command::kAudio, TurnData(owner_.audio(next_number_++)));
  }
  void send_again(uint64_t sender, const Bytes& payload) {
    relay_.send_from(sender, Command::kRtx, TurnData(payload));
  }
  bool heard(uint32_t number) const {
    return std::ranges::count(client_.audio_from(kOwner), MediaClient::audio_packet(number)) > 0;
  }

  ScriptedMeetingRelay relay_{kClient};
  MediaClient client_{kClient, {relay_.address()}, MediaOptions{.meeting = true}};
  MemberPackets owner_;
  uint32_t next_number_ = 1;  // Of the owner's packets, audio and key frames alike.
};

// Another member's datagram that sends the owner's next packet again, in every form that names
// the owner's stream, is dropped; the owner's own in the same form that comes after it is taken.
TEST_F(RetransmissionTest, AnItemOfAnotherMembersStreamIsDropped) {
  const struct {
    const char* form;
    int packing;
    MediaKind kind;
  } cases[] = {
      {"audio by ssrc", 2, MediaKind::kAudio},
      {"key video by ssrc", 2, MediaKind::kKeyVideo},
      {"audio by uid", 1, MediaKind::kAudio},
      {"key video by uid", 1, MediaKind::kKeyVideo},
  };
  for (const auto& [form, packing, kind] : cases) {
    SCOPED_TRACE(form);
    speak();
    const auto member = client_.session_member(kOwner);
    ASSERT_TRUE(member);
    const uint32_t key_packets = member->counts.key_packets_handled;
    const auto again = [&, packing = packing, kind = kind](uint32_t number) {
      return kind == MediaKind::kAudio
                 ? retransmission(packing, kOwnerAudio, kind, owner_.audio(number))
                 : retransmission(packing, kOwnerHigh, kind, owner_.key_frame(number));
    };
    const uint32_t forged = next_number_++;
    const uint32_t own = next_number_++;
    const uint32_t last = next_number_++;
    send_again(kOther, again(forged));
    send_again(kOwner, again(own));
    // The owner's items go to its receive worker in order, and so on to the audio client.
    send_again(kOwner, retransmission(2, kOwnerAudio, MediaKind::kAudio, owner_.audio(last)));
    ASSERT_TRUE(wait_until([&] { return heard(last); }));
    if (kind == MediaKind::kAudio) {
      EXPECT_FALSE(heard(forged));
      EXPECT_TRUE(heard(own));
    } else {
      EXPECT_EQ(member->counts.key_packets_handled, key_packets + 1);
    }
  }
}

// A member that floods such items costs a few lines a second, which count them all.
TEST_F(RetransmissionTest, AFloodOfThemIsAFewLinesASecondThatCountThemAll) {
  const TempFolder folder;
  ASSERT_TRUE(engine_logger().open({.level = 4, .directory = folder.path(), .name = "engine"}));
  const struct Closed {
    ~Closed() { engine_logger().close(); }
  } closed;
  const auto lines = [&] {
    const std::string log = read_file(folder / "engine.log");
    const std::string text = "drop rtx item for a stream of 1000 from 1001";
    std::vector<std::string> found;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
      found.push_back(log.substr(at, log.find('\n', at) - at));
    }
    return found;
  };
  const uint32_t number = next_number_++;
  const Bytes forged = retransmission(2, kOwnerAudio, MediaKind::kAudio, owner_.audio(number));
  const int64_t flood_start_ms = now_ms();
  // In bursts that the socket's buffer holds, so that every one arrives.
  for (int burst = 0; burst < 10; ++burst) {
    for (int i = 0; i < 30; ++i) send_again(kOther, forged);
    ASSERT_TRUE(relay_.sync());
  }
  const int64_t most_lines = (now_ms() - flood_start_ms) / LogThrottle::kDefaultIntervalMs + 1;
  const std::vector<std::string> written = lines();
  ASSERT_GE(written.size(), 1u);
  EXPECT_LE(std::ssize(written), most_lines);
  skip_clock_ahead(LogThrottle::kDefaultIntervalMs * 1000);
  send_again(kOther, forged);
  ASSERT_TRUE(relay_.sync());
  EXPECT_THAT(lines().back(), testing::HasSubstr("; 301 dropped"));
  EXPECT_FALSE(heard(number));
}

}  // namespace
}  // namespace plax::test
