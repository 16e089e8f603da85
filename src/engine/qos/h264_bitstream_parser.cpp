// Section numbers are those of ITU-T H.264.
#include "engine/qos/h264_bitstream_parser.h"

#include <algorithm>
#include <array>
#include <bit>

#include "base/engine_log.h"
#include "engine/congestion/saturate.h"
#include "media/codec/video/annex_b.h"
#include "media/codec/video/h264_bit_reader.h"

namespace plax {
namespace {

constexpr int kMaxQp = 51;
// Caps the decoded widths at 32 bits, as they are later passed to ReadBits as bit counts.
constexpr uint32_t kMaxLog2Minus4 = 28;
// Enough for any slice header; the rest of a slice is never read.
constexpr size_t kSliceHeaderBytes = 512;

// The order matters: the values are compared with the slice type read from the stream, modulo 5.
enum SliceType : uint32_t { kP, kB, kI, kSp, kSi };

// Takes 64 bits so that sums with values straight from the stream can be tested before they are
// narrowed.
bool is_valid_qp(int64_t qp) {
  return qp >= 0 && qp <= kMaxQp;
}

// Drops the third byte of every 00 00 03.
Bytes ParseRbsp(ByteView escaped) {
  Bytes rbsp;
  rbsp.reserve(escaped.size());
  int zeros = 0;
  for (uint8_t byte : escaped) {
    // 00 00 03 01 becomes 00 00 01. The dropped 3 also resets the count of zeros, so in 00 00 03
    // 00 00 03 both 3s go.
    if (zeros < 2 || byte != 3) rbsp.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return rbsp;
}

bool has_chroma_format(uint32_t profile) {
  // For these profiles the SPS carries extra chroma, bit depth and scaling fields. A profile
  // missing here would have them read as the fields that follow.
  constexpr std::array<uint32_t, 12> kProfiles{100, 110, 122, 244, 44,  83,
                                               86,  118, 128, 138, 139, 134};
  return std::ranges::find(kProfiles, profile) != kProfiles.end();
}

// 7.3.2.1.1.1
bool skip_scaling_lists(int count, H264BitReader& in) {
  for (int list = 0; list < count; ++list) {
    if (!in.ReadFlag()) continue;
    uint8_t scale = 8;
    // The first six lists have 16 entries and the rest 64. A scale of 0 ends the deltas early: a
    // first delta of -8 takes 8 to 0, and no more are read for that list.
    for (int entry = 0; entry < (list < 6 ? 16 : 64) && scale != 0; ++entry) {
      const int64_t delta_scale = in.ReadSE();
      if (!std::in_range<int8_t>(delta_scale)) {
        ELOG(kError, "[Parse H264 Bitstream] delta_scale is wrong, delta_scale = %d",
             saturate<int>(delta_scale));
        return false;
      }
      // The cast wraps modulo 256, so 200 plus 100 gives 44.
      scale = static_cast<uint8_t>(scale + delta_scale);
    }
  }
  return true;
}

// Stores a width from 4 to 32, or leaves `log2` untouched and returns false.
bool read_log2(const char* name, H264BitReader& in, int& log2) {
  const uint32_t minus4 = in.ReadUE();
  if (minus4 > kMaxLog2Minus4) {
    ELOG(kError, "[Parse H264 Bitstream] %s_minus4 is bigger than kMaxLog2Minus4", name);
    return false;
  }
  log2 = static_cast<int>(minus4) + 4;
  return true;
}

void skip_slice_groups(H264BitReader& in) {
  // Held in 64 bits so that adding 1 or doubling below cannot overflow, whatever the stream says.
  const uint64_t groups_minus1 = in.ReadUE();
  if (groups_minus1 == 0) return;
  const uint32_t map_type = in.ReadUE();
  // What follows depends on the map type: a run length for each group for 0, two corners for each
  // group but the last for 2, a flag and a code for 3 to 5, an id for each unit for 6. Type 1 adds
  // nothing.
  if (map_type == 0) in.SkipCodes(groups_minus1 + 1);
  if (map_type == 2) in.SkipCodes(2 * groups_minus1);
  if (map_type >= 3 && map_type <= 5) {
    in.ReadFlag();
    in.SkipCodes(1);
  }
  if (map_type == 6) {
    // The count comes from the stream and can be huge, so the loop also stops once the data runs
    // out. An id takes just enough bits for the highest group: three groups give groups_minus1 =
    // 2, hence 2 bits.
    for (uint64_t units = uint64_t{in.ReadUE()} + 1; units > 0 && !in.overran(); --units) {
      in.ReadBits(static_cast<int>(std::bit_width(groups_minus1)));
    }
  }
}

// 7.3.3.1
void skip_ref_pic_list_modification(H264BitReader& in) {
  // Operations below this carry one argument each; this value or a higher one ends the list.
  constexpr uint32_t kEndOfList = 3;
  if (!in.ReadFlag()) return;
  while (in.ReadUE() < kEndOfList && !in.overran()) in.SkipCodes(1);
}

// 7.3.3.3
void skip_dec_ref_pic_marking(bool idr, H264BitReader& in) {
  // An IDR slice has two plain flags here, where other slices have a flag and perhaps a list of
  // operations.
  if (idr) {
    in.ReadBits(2);
    return;
  }
  if (!in.ReadFlag()) return;
  // Indexed by operation: 3 takes two arguments and 5 none. Entry 0 is never used, since 0 ends
  // the list.
  constexpr std::array<uint64_t, 7> kArgumentsOfOperation{0, 1, 1, 2, 1, 0, 1};
  for (uint32_t operation = in.ReadUE(); operation != 0 && operation < kArgumentsOfOperation.size();
       operation = in.ReadUE()) {
    in.SkipCodes(kArgumentsOfOperation[operation]);
  }
}

}  // namespace

void H264BitstreamParser::ParseBitstream(ByteView bitstream) {
  // Stream order matters, as slices are read with the parameter sets parsed before them. With
  // several slices, the last one's delta remains.
  for (ByteView unit : split_nal_units(bitstream)) ParseSlice(unit);
}

std::optional<int> H264BitstreamParser::last_slice_qp() const {
  // An initial value of 2 and a delta of -5 give 23. The sum is checked again because a PPS that
  // arrived after the slice may have moved it out of range.
  const int qp = 26 + pps_.pic_init_qp_minus26 + last_slice_qp_delta_;
  if (is_valid_qp(qp)) return qp;
  ELOG(kError,
       "[Parse H264 Bitstream] Parsed invalid QP from bitstream, parsed_qp = %d, "
       "pic_init_qp_minus26 = %d, last_slice_qp_delta_ = %d\n",
       qp, pps_.pic_init_qp_minus26, last_slice_qp_delta_);
  return std::nullopt;
}

// The unit must hold at least its header byte, which is read at once and then cut off before
// parsing.
void H264BitstreamParser::ParseSlice(ByteView unit) {
  const H264NalType type = h264_nal_type(unit.front());
  const bool is_slice = type == H264NalType::kSlice || type == H264NalType::kIdrSlice;
  const Bytes rbsp = ParseRbsp(
      unit.first(is_slice ? std::min(unit.size(), kSliceHeaderBytes) : unit.size()).subspan(1));
  H264BitReader in(rbsp);
  if (is_slice) {
    // A slice that cannot be parsed leaves a delta of 0, not that of the slice before, so the
    // reported QP falls back to the PPS's initial one.
    last_slice_qp_delta_ = ParseNonParameterSetNalu(unit.front(), in).value_or(0);
  } else if (type == H264NalType::kSps) {
    // A set that fails to parse leaves the previous one in force. Just one SPS and one PPS are
    // kept, whatever their ids.
    sps_ = ParseSps(in).value_or(sps_);
  } else if (type == H264NalType::kPps) {
    pps_ = ParsePps(in).value_or(pps_);
  } else if (type == H264NalType{20} || type == H264NalType{21}) {  // slices of further layers
    ELOG(kError, "[Parse H264 Bitstream] Unsupported nal unit type.");
  }
}

// 7.3.2.1.1
std::optional<H264BitstreamParser::Sps> H264BitstreamParser::ParseSps(H264BitReader& in) {
  // Fields have variable lengths, so even those of no interest must be read in order to reach the
  // next.
  Sps sps;
  const uint32_t profile = in.ReadBits(8);
  in.ReadBits(16);  // constraint flags, level
  in.SkipCodes(1);  // id
  if (has_chroma_format(profile)) {
    const bool is_444 = in.ReadUE() == 3;
    // The flag is present only for 4:4:4; the short circuit keeps it from being read otherwise.
    sps.separate_colour_plane = is_444 && in.ReadFlag();
    in.SkipCodes(2);  // bit depths
    in.ReadFlag();    // transform bypass
    if (in.ReadFlag() && !skip_scaling_lists(is_444 ? 12 : 8, in)) return std::nullopt;
  }
  if (!read_log2("log2_max_frame_num", in, sps.log2_max_frame_num)) return std::nullopt;
  sps.pic_order_cnt_type = in.ReadUE();
  if (sps.pic_order_cnt_type == 0 &&
      !read_log2("log2_max_pic_order_cnt_lsb", in, sps.log2_max_pic_order_cnt_lsb)) {
    return std::nullopt;
  }
  if (sps.pic_order_cnt_type == 1) {
    sps.delta_pic_order_always_zero = in.ReadFlag();
    in.SkipCodes(2);            // offsets
    in.SkipCodes(in.ReadUE());  // the cycle
  }
  in.SkipCodes(1);  // reference frames
  in.ReadFlag();    // gaps in frame numbers
  in.SkipCodes(2);  // width and height
  sps.frame_mbs_only = in.ReadFlag();
  // One check at the end covers the reads above, so a truncated SPS is never adopted.
  if (in.overran()) return std::nullopt;
  return sps;
}

// 7.3.2.2
std::optional<H264BitstreamParser::Pps> H264BitstreamParser::ParsePps(H264BitReader& in) {
  Pps pps;
  in.SkipCodes(2);  // its id, and that of the SPS
  pps.entropy_coding_mode = in.ReadFlag();
  pps.bottom_field_pic_order_in_frame_present = in.ReadFlag();
  skip_slice_groups(in);
  in.SkipCodes(2);  // default reference counts
  pps.weighted_pred = in.ReadFlag();
  pps.weighted_bipred_idc = in.ReadBits(2);
  const int64_t qp_minus26 = in.ReadSE();
  in.SkipCodes(2);  // the other quantisers
  in.ReadBits(2);   // deblocking control, constrained intra prediction
  pps.redundant_pic_cnt_present = in.ReadFlag();
  if (in.overran()) return std::nullopt;
  // Saturated for storage and for the log, while the range check below uses the full value.
  pps.pic_init_qp_minus26 = saturate<int>(qp_minus26);
  if (is_valid_qp(26 + qp_minus26)) return pps;
  ELOG(kError, "[Parse H264 Bitstream] pic_init_qp is wrong, qp = %d", pps.pic_init_qp_minus26);
  return std::nullopt;
}

// 7.3.3
std::optional<int> H264BitstreamParser::ParseNonParameterSetNalu(uint8_t nal_header,
                                                                 H264BitReader& in) const {
  const bool idr = h264_nal_type(nal_header) == H264NalType::kIdrSlice;
  // These two bits are the reference priority: header 0x65 has them set, 0x01 does not.
  const bool is_reference = (nal_header & 0x60) != 0;
  in.SkipCodes(1);  // first macroblock
  const uint32_t type = in.ReadUE() % 5;
  const int reference_lists = type == kB ? 2 : type == kP || type == kSp;
  in.SkipCodes(1);  // PPS id
  // Relies on the SPS and PPS last parsed, since the slice's own PPS id was skipped.
  SkipPictureIdentity(idr, in);

  if (type == kB) in.ReadFlag();  // direct spatial prediction
  // The flag announces new reference counts, one for each list.
  if (reference_lists > 0 && in.ReadFlag()) in.SkipCodes(static_cast<uint64_t>(reference_lists));
  for (int list = 0; list < reference_lists; ++list) skip_ref_pic_list_modification(in);
  // The weight table would lie between here and the QP delta, so with explicit weighting the delta
  // cannot be reached.
  if (type == kB ? pps_.weighted_bipred_idc == 1 : reference_lists > 0 && pps_.weighted_pred) {
    ELOG(kError, "[Parse H264 Bitstream] Streams with pred_weight_table unsupported.");
    return std::nullopt;
  }
  if (is_reference) skip_dec_ref_pic_marking(idr, in);
  if (pps_.entropy_coding_mode && reference_lists > 0) in.SkipCodes(1);  // CABAC table

  const int64_t qp_delta = in.ReadSE();
  if (in.overran()) return std::nullopt;
  // With an initial value of 2, a delta of 23 gives 51 and passes; 24 gives 52 and is refused.
  if (is_valid_qp(26 + pps_.pic_init_qp_minus26 + qp_delta)) return static_cast<int>(qp_delta);
  ELOG(kError, "[Parse H264 Bitstream] Parsed QP value out of range.");
  return std::nullopt;
}

// From the colour plane to the redundant picture count.
void H264BitstreamParser::SkipPictureIdentity(bool idr, H264BitReader& in) const {
  if (sps_.separate_colour_plane) in.ReadBits(2);
  in.ReadBits(sps_.log2_max_frame_num);
  // The field flag exists only where the SPS allows more than whole frames.
  const bool is_field = !sps_.frame_mbs_only && in.ReadFlag();
  if (is_field) in.ReadFlag();
  if (idr) in.SkipCodes(1);
  // Used as a count: 1 when a whole frame also carries a delta for its bottom field, otherwise 0.
  const uint64_t bottom_field_deltas = pps_.bottom_field_pic_order_in_frame_present && !is_field;
  if (sps_.pic_order_cnt_type == 0) {
    in.ReadBits(sps_.log2_max_pic_order_cnt_lsb);
    in.SkipCodes(bottom_field_deltas);
  } else if (sps_.pic_order_cnt_type == 1 && !sps_.delta_pic_order_always_zero) {
    in.SkipCodes(1 + bottom_field_deltas);
  }
  if (pps_.redundant_pic_cnt_present) in.SkipCodes(1);
}

}  // namespace plax
