/*
 * Builds H.264 parameter sets bit by bit from text and checks how they are compared, rewritten and
 * packed into MP4 samples. The Sps type and pps supply a default set in which a test replaces
 * single fields, and unit turns the text into bytes. The picture rate test also needs escaped,
 * because its timing fields hold long runs of zeros. The sample builder test sends several frames
 * through one builder, so its results depend on the sets sent before.
 */
#include <gtest/gtest.h>

#include "media/record/h264_parameter_sets.h"
#include "media/record/h264_sample_builder.h"
#include "support/hex.h"

namespace plax::test {
namespace {

using enum ParameterSetChange;

// A NAL unit from bits written as text; blanks are ignored.
Bytes unit(uint8_t header, const std::string& bits) {
  Bytes bytes{header};
  int count = 0;
  for (char bit : bits) {
    if (bit == ' ') continue;
    if (count % 8 == 0) bytes.push_back(0);
    // Fills each byte from its top bit down; the postfix increment moves to the next bit. The last
    // byte is padded with zeros, so "1 0110" becomes 0xB0.
    bytes.back() |= (bit == '1') << (7 - count++ % 8);
  }
  return bytes;
}

// Unless given otherwise: identifier 0, picture order type 2, 20 macroblocks wide.
struct Sps {
  // Fields are Exp-Golomb codes or plain bits as the syntax asks: "1" is 0, "010" is 1, "011" is 2
  // and "00100" is 3. The width is stored less one, so "000010100" is 19 and means 20 macroblocks.
  std::string profile = "01000010";
  std::string id = "1";
  // The chroma, bit depth and scaling fields, which exist only in profiles such as 100 (High).
  // They must be set together with the profile, or the rest is read from the wrong bit.
  std::string high{};
  std::string order = "011";
  std::string width = "000010100";
  std::string vui = "0";

  operator Bytes() const {
    // The order is that of the syntax; the closing "1" is the stop bit that ends the payload.
    return unit(0x67, profile + "11000000 00011110" + id + high + "1" + order + "010 0" + width +
                          "0001111 1 1 0" + vui + "1");
  }
};

// The ids are the set's own identifier followed by that of the sequence set it refers to. The tail
// holds the optional fields that come last, such as the 8x8 transform flag.
Bytes pps(const std::string& ids, const std::string& cabac = "0", const std::string& tail = "") {
  return unit(0x68, ids + cabac + "0 1 1 1 000 1 1 1 100" + tail + "1");
}

TEST(H264ParameterSets, SequenceSets) {
  // With a first scaling list whose only entry, -8, selects the default list.
  const Sps high{.profile = "01100100", .high = "010 1 1 0 1 1 000010001 0000000"};
  Sps high_with_vui = high, high_and_wider = high;
  high_with_vui.vui = "1";
  high_and_wider.width = "000010101";
  // Picture order type 1 with a cycle length far above the 255 that the standard allows, and no
  // such number of entries behind it. The comparison must give up on the set: it answers
  // kOtherStream although just the identifier differs.
  const std::string endless_cycle = "010 0 1 1 000000000000000000011111111111111111111";

  const std::tuple<Bytes, Bytes, ParameterSetChange> cases[] = {
      {Sps{}, Sps{}, kIdentical},
      {Sps{}, Sps{.id = "00100"}, kNewId},
      {Sps{}, Sps{.vui = "1 0110"}, kEquivalent},
      {Sps{}, Sps{.width = "000010101"}, kOtherStream},
      {high, high_with_vui, kEquivalent},
      {high, high_and_wider, kOtherStream},
      {Sps{.order = "010 0 1 1 011 1 010"}, Sps{.id = "010", .order = "010 0 1 1 011 1 010"},
       kNewId},
      {Sps{.order = endless_cycle}, Sps{.id = "010", .order = endless_cycle}, kOtherStream},
      {Sps{}, Bytes{0x67}, kOtherStream},
      {Bytes{0x67, 0x42}, Bytes{0x67, 0x42, 0}, kEquivalent},
  };
  for (const auto& [stored, fresh, expected] : cases) {
    EXPECT_EQ(CompareH264Sps(stored, fresh), expected) << to_hex(stored) << " " << to_hex(fresh);
  }
}

// Writes the highest of the count bits first: bits(5, 4) is "0101".
std::string bits(uint32_t value, int count) {
  std::string text;
  while (count-- > 0) text += value >> count & 1 ? '1' : '0';
  return text;
}

// With a 3 after each two zero bytes that come before a byte of 3 or less, as in a stream.
Bytes escaped(const Bytes& unit) {
  Bytes out;
  for (const uint8_t byte : unit) {
    // Looks at the output, not the input, so that an inserted 3 ends the run of zeros: 00 00 00 01
    // becomes 00 00 03 00 01.
    if (out.size() >= 2 && out.end()[-1] == 0 && out.end()[-2] == 0 && byte <= 3) out.push_back(3);
    out.push_back(byte);
  }
  return out;
}

// VUI timing of a sender at 15.15 pictures a second, and of the recording's 60.
const std::string kSendersTiming = bits(33, 32) + bits(1000, 32) + "1";
const std::string kRecordingsTiming = bits(1, 32) + bits(120, 32) + "0";

TEST(H264ParameterSets, ASequenceSetDeclaresTheRecordingsPictureRate) {
  const std::string no_hrd_and_no_restriction = "0 0 0 0";
  const std::string sample_aspect = "1 11111111" + bits(4, 16) + bits(3, 16);
  const std::string signal_type = "1 101 0 1 00000001 00000001 00000001";
  const std::string scaling_list = "010 1 1 0 1 1 000010001 0000000";
  const std::pair<std::string, std::string> vuis[] = {
      {"1 0 0 0 0", ""},
      {"1" + sample_aspect + " 1 1" + signal_type + " 1 010 011", ""},
      {"1 0 0 0 0", "1 00001 0"},  // whatever follows the flags after the timing is kept
  };
  for (const auto& [before, after] : vuis) {
    for (const std::string& high : {std::string(), scaling_list}) {
      const std::string profile = high.empty() ? "01000010" : "01100100";
      const Sps sent{.profile = profile,
                     .high = high,
                     .vui = before + "1" + kSendersTiming + no_hrd_and_no_restriction + after};
      Sps recorded = sent;
      recorded.vui = before + "1" + kRecordingsTiming + no_hrd_and_no_restriction + after;
      // Both sides are escaped after their bits are laid out, since new timing values move the
      // places where a 3 is needed.
      EXPECT_EQ(to_hex(DeclareH264PictureRate(escaped(sent), 60)), to_hex(escaped(recorded)))
          << sent.vui;
    }
  }

  // Without timing, or cut short within it, a set stays as it is.
  Bytes cut_short = escaped(Sps{.vui = "1 0 0 0 0 1" + kSendersTiming});
  // Nine bytes end six bits into the first timing field.
  cut_short.resize(9);
  for (const Bytes& unchanged :
       {Bytes(Sps{}), escaped(Sps{.vui = "1 0 0 0 0 0 0 0 0 0"}), cut_short, Bytes{0x67}}) {
    EXPECT_EQ(to_hex(DeclareH264PictureRate(unchanged, 60)), to_hex(unchanged));
  }
}

TEST(H264ParameterSets, PictureSets) {
  EXPECT_EQ(CompareH264Pps(pps("1 1"), pps("010 1")), kNewId);
  // Pointing to another sequence set still counts as equivalent; a change of entropy coding or of
  // the tail does not.
  EXPECT_EQ(CompareH264Pps(pps("1 1"), pps("1 010")), kEquivalent);
  EXPECT_EQ(CompareH264Pps(pps("1 1"), pps("1 1", "1")), kOtherStream);
  EXPECT_EQ(CompareH264Pps(pps("1 1"), pps("1 1", "0", "1 0 1")), kOtherStream);
  EXPECT_EQ(CompareH264Pps(pps("1 1", "0", "1 0 1"), pps("010 1", "0", "1 0 1")), kNewId);
}

TEST(H264SampleBuilder, KeepsSlicesAndRenumberedSetsOnly) {
  // One builder for all the steps below, whose order matters: it remembers the sets it has
  // accepted.
  H264SampleBuilder builder;
  const auto build = [&](const std::vector<std::string>& units) -> std::string {
    std::string frame;
    for (const std::string& hex : units) frame += "00000001" + hex;
    const auto sample = builder.Build(from_hex(frame));
    if (!sample) return "another stream";
    return (sample->sync ? "sync " : "") + to_hex(sample->data);
  };
  const std::string sps0 = to_hex(Bytes(Sps{})), sps1 = to_hex(Bytes(Sps{.id = "010"}));
  const std::string pps0 = to_hex(pps("1 1")), pps1 = to_hex(pps("010 010"));

  EXPECT_EQ(build({"41aa", "674200", "", pps0, "65bb"}), "") << "no usable SPS yet";
  // The delimiter (09) and SEI (06) go, the start codes become four-byte lengths, and the
  // parameter sets move to the decoder configuration.
  EXPECT_EQ(build({"09f0", sps0, pps0, "06ee", "65aa", "65bbcc"}),
            "sync 0000000265aa0000000365bbcc");
  EXPECT_EQ(to_hex(builder.DecoderConfiguration()), "0142c01effe10008" + sps0 + "010004" + pps0);
  EXPECT_EQ(build({"41dd"}), "0000000241dd");
  // Sets with new identifiers are kept inside the sample, as the configuration was made without
  // them. Sent again, in the next step, they are known and dropped.
  EXPECT_EQ(build({sps1, pps1, "65aa"}),
            "sync 00000008" + sps1 + "00000004" + pps1 + "0000000265aa");
  EXPECT_EQ(build({sps1, pps1, "65aa"}), "sync 0000000265aa");
  EXPECT_EQ(build({to_hex(Bytes(Sps{.width = "1"})), "65aa"}), "another stream");
}

}  // namespace
}  // namespace plax::test
