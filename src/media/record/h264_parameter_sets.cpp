#include "media/record/h264_parameter_sets.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "media/codec/video/h264_bit_reader.h"

namespace plax {
namespace {

// A set's identifier, and its other syntax elements in the order of the stream. Sets are only ever
// compared, so the elements need no names and signed ones stay in their coded form.
struct ParameterSet {
  uint32_t id = 0;
  std::vector<uint32_t> elements;
};

// Reads the bytes as they stand, with emulation prevention left in.
class SyntaxReader {
 public:
  explicit SyntaxReader(ByteView unit) : reader(unit.subspan(1)) {}

  uint32_t bits(int count) { return keep(reader.ReadBits(count)); }
  bool flag() { return bits(1); }
  uint32_t number() { return keep(reader.ReadUE()); }
  void numbers(uint32_t count) {
    for (; count > 0; --count) number();
  }

  // H.264, 7.3.2.1.1.1. Only which lists are present is kept.
  void scaling_lists(int count) {
    for (int list = 0; list < count; ++list) {
      if (!flag()) continue;
      uint8_t scale = 8;
      for (int entry = 0; entry < (list < 6 ? 16 : 64) && scale != 0; ++entry) {
        scale = static_cast<uint8_t>(scale + reader.ReadSE());
      }
    }
  }

  H264BitReader reader;
  ParameterSet set;

 private:
  uint32_t keep(uint32_t value) { return set.elements.emplace_back(value); }
};

void read_high_profile_format(SyntaxReader& in) {
  if (in.number() == 3) in.flag();  // chroma format, separate colour planes
  in.numbers(2);                    // bit depths
  in.flag();                        // transform bypass
  if (in.flag()) in.scaling_lists(8);
}

bool read_picture_order(SyntaxReader& in) {
  constexpr uint32_t kMaxCycleLength = 255;
  const uint32_t type = in.number();
  if (type == 0) in.number();
  if (type != 1) return true;
  in.flag();
  in.numbers(2);
  const uint32_t cycle_length = in.number();
  if (cycle_length > kMaxCycleLength) return false;
  in.numbers(cycle_length);
  return true;
}

// H.264, 7.3.2.1.1, up to the VUI.
std::optional<ParameterSet> read_sps(SyntaxReader& in) {
  const uint32_t profile = in.bits(8);
  in.bits(3);  // the constraint flags that matter
  in.reader.ReadBits(5);
  in.bits(8);  // level
  in.set.id = in.reader.ReadUE();
  if (profile == 100 || profile == 110 || profile == 122 || profile == 144) {
    read_high_profile_format(in);
  }
  in.number();  // width of the frame number
  if (!read_picture_order(in)) return std::nullopt;
  in.number();                   // reference frames
  in.flag();                     // gaps in frame numbers
  in.numbers(2);                 // width and height
  if (!in.flag()) in.flag();     // frames only, or else adaptive fields
  in.flag();                     // direct 8x8 inference
  if (in.flag()) in.numbers(4);  // cropping
  return in.set;
}

std::optional<ParameterSet> ParseH264Sps(ByteView unit) {
  SyntaxReader in(unit);
  return read_sps(in);
}

// H.264, 7.4.1: a 3 follows every two zero bytes that come before a byte of 3 or less.
Bytes unescape(ByteView escaped) {
  Bytes raw;
  int zeros = 0;
  for (const uint8_t byte : escaped) {
    if (zeros >= 2 && byte == 3) {
      zeros = 0;
      continue;
    }
    raw.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return raw;
}

Bytes escape(ByteView raw) {
  Bytes escaped;
  int zeros = 0;
  for (const uint8_t byte : raw) {
    if (zeros >= 2 && byte <= 3) {
      escaped.push_back(3);
      zeros = 0;
    }
    escaped.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  if (zeros > 0) escaped.push_back(3);
  return escaped;
}

// Where the VUI's num_units_in_tick begins, in bits after the header byte; none without timing.
// H.264, E.1.1.
std::optional<size_t> find_sps_timing(ByteView raw_unit) {
  SyntaxReader in(raw_unit);
  if (!read_sps(in) || !in.flag()) return std::nullopt;
  constexpr uint32_t kExtendedSampleAspect = 255;
  if (in.flag() && in.bits(8) == kExtendedSampleAspect) in.bits(32);
  if (in.flag()) in.flag();  // overscan
  if (in.flag()) {           // video signal type, and perhaps the colour description
    in.bits(4);
    if (in.flag()) in.bits(24);
  }
  if (in.flag()) in.numbers(2);  // chroma sample location
  if (!in.flag()) return std::nullopt;
  const size_t position = in.reader.bit_position();
  constexpr size_t kTimingBits = 32 + 32 + 1;
  if (position + kTimingBits > (raw_unit.size() - 1) * 8) return std::nullopt;
  return position;
}

void write_bits(Bytes& data, size_t position, uint32_t value, int count) {
  for (int bit = count - 1; bit >= 0; --bit, ++position) {
    const auto mask = static_cast<uint8_t>(0x80 >> position % 8);
    uint8_t& byte = data[position / 8];
    byte = value >> bit & 1 ? byte | mask : byte & ~mask;
  }
}

// Of several groups' entries only the first is read.
void read_slice_groups(SyntaxReader& in) {
  if (in.number() == 0) return;
  const uint32_t map_type = in.number();
  if (map_type == 0) in.number();
  if (map_type == 2 || map_type == 6) in.numbers(2);
  if (map_type >= 3 && map_type <= 5) {
    in.flag();
    in.number();
  }
}

bool at_stop_bit(H264BitReader reader) {
  return reader.ReadBits(1) == 1 && reader.ReadBits(reader.bit_in_byte()) == 0;
}

// H.264, 7.3.2.2.
std::optional<ParameterSet> ParseH264Pps(ByteView unit) {
  SyntaxReader in(unit);
  in.set.id = in.reader.ReadUE();
  in.reader.ReadUE();  // the SPS
  in.bits(2);          // entropy coding, field order
  read_slice_groups(in);
  in.numbers(2);  // default reference counts
  in.bits(3);     // weighted prediction
  in.numbers(3);  // quantiser offsets
  in.bits(3);     // deblocking control, constrained intra prediction, redundant pictures
  if (!at_stop_bit(in.reader)) {
    const bool transform_8x8 = in.flag();
    if (in.flag()) in.scaling_lists(transform_8x8 ? 8 : 6);
    in.number();  // second chroma offset
    in.set.elements.push_back(at_stop_bit(in.reader));
  }
  return in.set;
}

ParameterSetChange compare(ByteView stored, ByteView fresh,
                           std::optional<ParameterSet> (*parse)(ByteView)) {
  if (std::ranges::equal(stored, fresh)) return ParameterSetChange::kIdentical;
  if (stored.size() < 2 || fresh.size() < 2) return ParameterSetChange::kOtherStream;
  const auto before = parse(stored);
  const auto after = parse(fresh);
  if (!before || !after || before->elements != after->elements) {
    return ParameterSetChange::kOtherStream;
  }
  return before->id == after->id ? ParameterSetChange::kEquivalent : ParameterSetChange::kNewId;
}

}  // namespace

ParameterSetChange CompareH264Sps(ByteView stored, ByteView fresh) {
  return compare(stored, fresh, ParseH264Sps);
}

ParameterSetChange CompareH264Pps(ByteView stored, ByteView fresh) {
  return compare(stored, fresh, ParseH264Pps);
}

Bytes DeclareH264PictureRate(ByteView sps, uint32_t pictures_per_second) {
  if (sps.empty()) return {};
  Bytes raw = unescape(sps.subspan(1));
  raw.insert(raw.begin(), sps[0]);
  const std::optional<size_t> timing = find_sps_timing(raw);
  if (!timing) return to_bytes(sps);
  // A picture lasts two ticks of the VUI's clock.
  const size_t start = 8 + *timing;
  write_bits(raw, start, 1, 32);
  write_bits(raw, start + 32, 2 * pictures_per_second, 32);
  write_bits(raw, start + 64, 0, 1);  // no fixed rate
  Bytes declared = escape(ByteView(raw).subspan(1));
  declared.insert(declared.begin(), sps[0]);
  return declared;
}

}  // namespace plax
