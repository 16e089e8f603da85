// Feeds every parser with mutilated packets. The sanitizers find what the parsers let through.
#include <gtest/gtest.h>
#include <malloc.h>

#include <functional>
#include <random>

#include "engine/recovery/nack_packer.h"
#include "engine/recovery/rtx_packer.h"
#include "fixtures.h"
#include "support/hex.h"
#include "support/simulated_clock.h"

namespace plax::test {
namespace {

// Some packets of every form.
std::vector<Bytes> make_corpus() {
  std::vector<Bytes> corpus;
  // A fresh pair of senders for each version, with codes that produce repair packets and, for
  // audio, redundant copies.
  for (int version = 0; version < 4; ++version) {
    VideoTransmission video(3, 6, kVideo, kSession, false);
    AudioTransmission audio(2, 4, kSession, false);
    audio.set_red_count(3);
    for (Transmission* sender : std::initializer_list<Transmission*>{&video, &audio}) {
      sender->set_fec_version(version);
      // The callback gets a view, so the bytes are copied for use after the send.
      sender->packet_output = [&](ByteView packet, auto&) { corpus.push_back(to_bytes(packet)); };
      sender->live_output = [&](const LivePacket& live) { corpus.push_back(to_bytes(live.body)); };
    }
    // Nine packets fill three video groups of 3, but leave the fifth audio group of 2 half full.
    for (uint32_t i = 0; i < 9; ++i) {
      video.send_video_packet(kVideo, {}, numbered_payload(i));
      audio.send_audio_packet(numbered_payload(i), 0);
    }
    for (uint32_t i = 0; i < 9; ++i) {
      const Bytes head = from_hex("48 0100 000100");
      video.send_live_packet_typed(head, from_hex("0c11223344"), numbered_payload(i), i, kVideo);
      audio.send_live_packet_typed(head, from_hex("0150"), numbered_payload(i), 20 * i, kAudio);
    }
  }
  for (const char* head : {"04", "06", "09"}) {
    corpus.push_back(from_hex(std::string("030000000000") + head +
                              "01000000 0102 00aabb 81 0200 01000000ffffffff 02000000ffffffff"));
  }
  return corpus;
}

Bytes mutilate(Bytes packet, std::mt19937& random) {
  // Makes up to three edits. About half of them stay within the first 24 bytes, where damage
  // reaches the head fields. The packet must not be empty, since its size is used as a divisor.
  for (auto edits = random() % 4; edits > 0; --edits) {
    const size_t reach = random() % 2 ? packet.size() : std::min<size_t>(packet.size(), 24);
    packet[random() % reach] = random() % 3 == 0 ? 0xFF : static_cast<uint8_t>(random());
  }
  // The new size runs from 0 to seven bytes more than before; added bytes are zero.
  if (random() % 4 == 0) packet.resize(random() % (packet.size() + 8));
  if (random() % 50 == 0) std::ranges::generate(packet, std::ref(random));
  return to_bytes(packet);  // An exact fit, so that a read past the end is noticed.
}

size_t heap_in_use() {
  const auto info = mallinfo2();
  // Large blocks that malloc maps separately are counted in hblkhd and not in uordblks, so both
  // are needed.
  return info.uordblks + info.hblkhd;
}

TEST(HostileInput, EveryParserSurvivesInBoundedMemory) {
  SimulatedClock clock;
  const std::vector<Bytes> corpus = make_corpus();
  const auto tags = std::make_shared<PacketTsnAllocator>();
  NackPacker nacks(2, tags);
  RtxPacker rtx(2, tags);
  // The fixed seed makes a failure repeatable.
  std::mt19937 random(4);
  size_t passed_on = 0;

  // Many short lives, because one wild number moves a window out of reach; then a long one.
  for (int life = 0; life <= 100; ++life) {
    // True for lives 1, 5, 9 and so on, but not for the long life 100.
    const bool compact = life % 4 == 1;
    VideoTransmission video(4, 5, kVideo, kSession, compact);
    AudioTransmission audio(4, 5, kSession, compact);
    VideoTransmission live_video(4, 5, kVideo, kLive, compact);
    AudioTransmission live_audio(4, 5, kLive, compact);
    const std::initializer_list<Transmission*> all{&video, &audio, &live_video, &live_audio};
    for (Transmission* receiver : all) {
      receiver->enable(true);
      receiver->configure_arq_estimator(
          1, std::make_shared<ArqJitterEstimator>(ArqJitterEstimator::Mode::kAudio),
          [](uint64_t, int64_t) {});
      receiver->unpacked_output = [&](const UnpackedPacket& packet) {
        // Copying the payload reads each of its bytes, so a view that reaches outside its buffer
        // is noticed here.
        passed_on += !to_bytes(packet.payload).empty();
      };
      receiver->reliable_output = [&](const LiveMediaUnit&) { ++passed_on; };
    }

    // Taken after the receivers are built and compared while they still exist, so it measures what
    // they accumulate from packets.
    const size_t heap_before = heap_in_use();
    uint16_t sequence = 0;
    for (int i = 0; i < (life == 100 ? 30'000 : 100); ++i) {
      const Bytes packet = mutilate(corpus[random() % corpus.size()], random);
      video.unpack_video_packet(packet, kVideo, 1);
      audio.unpack_audio_packet(packet);
      // Steps from -1 to 3, which gives reordering, duplicates and gaps around an average advance
      // of one. The cast turns -1 into 65535, which steps back by wrapping.
      sequence += static_cast<uint16_t>(random() % 5 - 1);
      // The two head flags are drawn without regard to the body, so parsers also meet bodies that
      // their flags misdescribe.
      const LivePacket live{packet, sequence, random() % 2 == 0, random() % 2 == 0};
      live_video.input_live_packet(live, kVideo);
      live_audio.input_live_packet(live, kAudio);
      nacks.unpack(packet);
      rtx.unpack(1, packet);
      if (i % 100 == 0) clock.advance_ms(1);
    }
    ASSERT_LT(heap_in_use(), heap_before + 6'000'000);
  }
  // Without this floor the test would also pass if the receivers refused everything.
  EXPECT_GT(passed_on, 1000U);
}

}  // namespace
}  // namespace plax::test
