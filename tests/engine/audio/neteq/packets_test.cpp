// Storing, splitting and classifying packets.
#include <gmock/gmock.h>

#include "engine/audio/neteq/packet_buffer.h"
#include "engine/audio/neteq/payload_splitter.h"
#include "engine/audio/neteq/timestamp_scaler.h"

namespace plax::neteq {
namespace {

using testing::ElementsAre;
using testing::FieldsAre;
using Insert = PLAX_PacketBuffer::Result;
using Split = PLAX_PayloadSplitter::Result;

// Leaves the packet id at its default, so the buffer can sort these packets only by timestamp.
PLAX_Packet packet(uint32_t timestamp, uint8_t payload_type = 0) {
  return {{.payload_type = payload_type, .timestamp = timestamp}, {1}};
}

// -160u lies just before the wrap and must sort ahead of 0. Discarding up to it removes only -320u
// and keeps the packet at the limit itself.
TEST(PacketBuffer, OrdersAcrossTheWrapAndDropsRepeats) {
  PLAX_PacketBuffer buffer(10);
  for (const uint32_t timestamp : {160u, -160u, 320u, 0u, -320u})
    EXPECT_EQ(buffer.InsertPacket(packet(timestamp)), Insert::kOk);
  EXPECT_EQ(buffer.DiscardOldPackets(-160u, "test"), 1);
  std::vector<uint32_t> order;
  while (const auto next = buffer.GetNextPacket()) order.push_back(next->header.timestamp);
  EXPECT_THAT(order, ElementsAre(-160u, 0u, 160u, 320u));

  // 160 has already been taken out, yet it still counts as a repeat: the buffer remembers
  // timestamps after their packets have left. Flush() clears that memory too.
  EXPECT_EQ(buffer.InsertPacket(packet(160)), Insert::kDuplicate);
  buffer.Flush();
  EXPECT_EQ(buffer.InsertPacket(packet(160)), Insert::kOk);
}

// Flushed does not mean refused. The old packets go and the new one is stored, so packet 4 is the
// one left.
TEST(PacketBuffer, FlushesWhenFullOrOnAnotherPayloadType) {
  PLAX_PacketBuffer buffer(2);
  buffer.InsertPacket(packet(1));
  buffer.InsertPacket(packet(2));
  EXPECT_EQ(buffer.InsertPacket(packet(3)), Insert::kFlushed);
  EXPECT_EQ(buffer.InsertPacket(packet(4, 8)), Insert::kFlushed);
  EXPECT_EQ(buffer.NumPacketsInBuffer(), 1u);
}

// The 40 further packets push timestamp 0 out of the remembered ones; otherwise the primary would
// be refused as a duplicate. The count stays at 41 because it replaces the copy.
TEST(PacketBuffer, PrimaryReplacesARedundantCopyOnceItsTimestampIsForgotten) {
  PLAX_PacketBuffer buffer(50);
  buffer.InsertPacket({{.redundant = true}, {1}, 960});
  for (uint32_t i = 1; i <= 40; ++i) buffer.InsertPacket(packet(i));
  // Packets without a duration count with the one before them, here 960. Once the copy is gone no
  // packet has one, and the 320 passed in is used.
  EXPECT_EQ(buffer.NumSamplesInBuffer(320), 41 * 960);
  EXPECT_EQ(buffer.InsertPacket(packet(0)), Insert::kOk);
  EXPECT_FALSE(buffer.NextRtpHeader()->redundant);
  EXPECT_EQ(buffer.NumSamplesInBuffer(320), 41 * 320);
}

// Flattens each packet to type, timestamp, redundant flag and payload, so that whole lists can be
// compared.
auto summary(const PacketList& packets) {
  std::vector<std::tuple<int, uint32_t, bool, Bytes>> rows;
  for (const auto& p : packets)
    rows.emplace_back(p.header.payload_type, p.header.timestamp, p.header.redundant, p.payload);
  return rows;
}

TEST(PayloadSplitter, UnpacksRedBundles) {
  // Two redundant blocks, 320 and 160 samples old, and the primary one.
  const Bytes bundle = {0x88, 0x05, 0x00, 0x02, 0x80, 0x02, 0x80, 0x01, 0x00, 1, 2, 3, 4, 5};
  PacketList packets = {{{.timestamp = 1000}, bundle}};
  EXPECT_EQ(PLAX_PayloadSplitter::SplitRed(packets), Split::kOk);
  EXPECT_THAT(summary(packets),
              ElementsAre(FieldsAre(0, 1000, false, Bytes{4, 5}), FieldsAre(0, 840, true, Bytes{3}),
                          FieldsAre(8, 680, true, Bytes{1, 2})));
  // The primary block has type 0, and one redundant block has type 8.
  EXPECT_EQ(PLAX_PayloadSplitter::CheckRedPayloads(packets), 1u);

  for (size_t length = 0; length < 12; ++length) {
    packets = {{{}, to_bytes(ByteView(bundle).first(length))}};
    EXPECT_EQ(PLAX_PayloadSplitter::SplitRed(packets), Split::kRedLengthMismatch);
    // The headers take 9 bytes. With 11, the first block has both its bytes and is kept, while the
    // second lacks its only one.
    EXPECT_EQ(packets.size(), length == 11 ? 1u : 0u);
  }
}

TEST(PayloadSplitter, CutsBySamplesAndByFrames) {
  PacketList out;
  // At 16 bytes and 8 timestamp units per ms, a piece of 400 bytes is 25 ms and 200 units. The odd
  // byte goes to the last piece.
  PLAX_PayloadSplitter::SplitBySamples({{}, Bytes(1601)}, 16, 8, out);
  EXPECT_THAT(
      summary(out),
      ElementsAre(FieldsAre(0, 0, false, Bytes(400)), FieldsAre(0, 200, false, Bytes(400)),
                  FieldsAre(0, 400, false, Bytes(400)), FieldsAre(0, 600, false, Bytes(401))));

  out.clear();
  const PLAX_Packet frames{{}, {1, 2, 3, 4}};
  // Four bytes are no multiple of 3, and with 4 per frame there is nothing to cut. Both calls
  // leave the output empty.
  EXPECT_EQ(PLAX_PayloadSplitter::SplitByFrames(frames, 3, 240, out), Split::kFrameSplitError);
  EXPECT_EQ(PLAX_PayloadSplitter::SplitByFrames(frames, 4, 240, out), Split::kNoSplit);
  EXPECT_EQ(PLAX_PayloadSplitter::SplitByFrames(frames, 2, 240, out), Split::kOk);
  EXPECT_THAT(summary(out), ElementsAre(FieldsAre(0, 0, false, Bytes{1, 2}),
                                        FieldsAre(0, 240, false, Bytes{3, 4})));
}

TEST(DecoderDatabase, KnowsItsPayloadTypes) {
  using Result = PLAX_DecoderDatabase::Result;
  PLAX_DecoderDatabase database;
  // 128 does not fit into the 7 bits of an RTP payload type.
  EXPECT_EQ(database.RegisterPayload(128, CodecType::kRed), Result::kInvalidPayloadType);
  EXPECT_EQ(database.RegisterPayload(1, static_cast<CodecType>(22)), Result::kCodecNotSupported);
  EXPECT_EQ(database.RegisterPayload(100, CodecType::kCng8Khz), Result::kOk);
  EXPECT_EQ(database.RegisterPayload(98, CodecType::kCng8Khz), Result::kOk);
  EXPECT_EQ(database.RegisterPayload(98, CodecType::kDtmf), Result::kAlreadyRegistered);
  // Both 98 and 100 carry this codec; the lower type is returned although it was registered later.
  EXPECT_EQ(database.GetRtpPayloadType(CodecType::kCng8Khz), 98);
  EXPECT_EQ(PLAX_PayloadSplitter::SplitAudio({packet(0, 98)}, database), Split::kOk);
  EXPECT_EQ(PLAX_PayloadSplitter::SplitFec({packet(0, 99)}, database), Split::kUnknownPayloadType);

  EXPECT_EQ(database.SetActiveCngDecoder(98), Result::kOk);
  EXPECT_EQ(database.GetActiveCngDecoder(), database.GetDecoder(98));
  EXPECT_EQ(database.Remove(98), Result::kOk);
  // Removing the active decoder's type also clears the active one, so no pointer to a removed
  // decoder is handed out.
  EXPECT_EQ(database.GetActiveCngDecoder(), nullptr);
  EXPECT_EQ(database.SetActiveCngDecoder(100), Result::kOk);
}

// Type 20 counts at 48 kHz and is scaled by 2/3, 480 to 320. DTMF, type 16, keeps the scale of the
// stream before it, 960 to 640. Type 0 is not registered here and passes unchanged, and the way
// back still multiplies by 3/2.
TEST(TimestampScaler, ScalesOnlyTheFastClock) {
  PLAX_DecoderDatabase database;
  database.RegisterPayload(20, CodecType::kCng48Khz);
  database.RegisterPayload(16, CodecType::kDtmf);
  PLAX_TimestampScaler scaler(database);
  EXPECT_THAT((std::array{scaler.ToInternal(0, 20), scaler.ToInternal(480, 20),
                          scaler.ToInternal(960, 16), scaler.ToInternal(5000, 0)}),
              ElementsAre(0u, 320u, 640u, 5000u));
  EXPECT_EQ(scaler.ToExternal(640), 960u);
  EXPECT_EQ(scaler.ToExternal(320), 480u);
}

}  // namespace
}  // namespace plax::neteq
