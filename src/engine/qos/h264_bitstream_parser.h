#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"

namespace plax {

class H264BitReader;

// Finds the quantiser (QP) that an H.264 encoder used, by reading slice headers as far as their QP
// delta. It follows one stream, whose last parameter sets it keeps. Not thread-safe.
class H264BitstreamParser {
 public:
  // One or more NAL units in Annex B form. Malformed ones are skipped.
  void ParseBitstream(ByteView bitstream);
  // Of the last slice, 0 to 51. When that could not be read, the picture's initial QP.
  std::optional<int> last_slice_qp() const;

 private:
  // What a slice header's syntax depends on.
  struct Sps {
    bool separate_colour_plane = false;
    int log2_max_frame_num = 0;
    uint32_t pic_order_cnt_type = 0;
    int log2_max_pic_order_cnt_lsb = 0;
    bool delta_pic_order_always_zero = false;
    bool frame_mbs_only = false;
  };

  struct Pps {
    bool entropy_coding_mode = false;
    bool bottom_field_pic_order_in_frame_present = false;
    bool weighted_pred = false;
    uint32_t weighted_bipred_idc = 0;
    int pic_init_qp_minus26 = 0;
    bool redundant_pic_cnt_present = false;
  };

  void ParseSlice(ByteView unit);
  static std::optional<Sps> ParseSps(H264BitReader& in);
  static std::optional<Pps> ParsePps(H264BitReader& in);
  // The slice's QP delta.
  std::optional<int> ParseNonParameterSetNalu(uint8_t nal_header, H264BitReader& in) const;
  void SkipPictureIdentity(bool idr, H264BitReader& in) const;

  Sps sps_;
  Pps pps_;
  int last_slice_qp_delta_ = 0;
};

}  // namespace plax
