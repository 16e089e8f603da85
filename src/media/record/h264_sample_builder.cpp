/*
 * Walks the NAL units of a frame in order, adopting parameter sets and copying slices behind
 * big-endian lengths. The stored sets carry over between frames, and a new set is compared with
 * the stored one before it takes its place. A picture set counts only after a sequence set, and a
 * slice only after a picture set. Units of other types are dropped.
 */
#include "media/record/h264_sample_builder.h"

#include "media/codec/video/annex_b.h"
#include "media/record/h264_parameter_sets.h"
#include "media/record/video_timeline.h"

namespace plax {
namespace {

constexpr size_t kMinSpsBytes = 4;  // header, profile, compatibility and level
constexpr size_t kMaxParameterSetBytes = 0xFFFF;
constexpr int kSampleLengthBytes = 4;

// A unit of 300 bytes under a 2-byte length starts with 01 2C.
void append_with_length(Bytes& out, ByteView unit, int length_bytes = kSampleLengthBytes) {
  for (int shift = 8 * (length_bytes - 1); shift >= 0; shift -= 8) {
    out.push_back(static_cast<uint8_t>(unit.size() >> shift));
  }
  out.insert(out.end(), unit.begin(), unit.end());
}

// False for another stream.
bool replace_set(Bytes& stored, ByteView fresh, ParameterSetChange (*compare)(ByteView, ByteView),
                 bool& renumbered) {
  // The configuration record has 2 bytes for a set's length, so a longer set is passed over and
  // the stored one stays.
  if (fresh.size() > kMaxParameterSetBytes) return true;
  const auto change = stored.empty() ? ParameterSetChange::kIdentical : compare(stored, fresh);
  if (change == ParameterSetChange::kOtherStream) return false;
  // Accumulates, since a frame may hold several sets and a later one must not clear the mark.
  renumbered |= change == ParameterSetChange::kNewId;
  stored = to_bytes(fresh);
  return true;
}

}  // namespace

std::optional<H264Sample> H264SampleBuilder::Build(ByteView frame) {
  H264Sample sample;
  bool sps_renumbered = false;
  bool pps_renumbered = false;
  for (const ByteView unit : split_nal_units(frame)) {
    const H264NalType type = h264_nal_type(unit[0]);
    if (type == H264NalType::kSps && unit.size() >= kMinSpsBytes) {
      const Bytes sps = DeclareH264PictureRate(unit, VideoTimeline::kStepsPerSecond);
      if (!replace_set(sps_, sps, CompareH264Sps, sps_renumbered)) return std::nullopt;
    } else if (type == H264NalType::kPps && !sps_.empty()) {
      if (!replace_set(pps_, unit, CompareH264Pps, pps_renumbered)) return std::nullopt;
    } else if ((type == H264NalType::kSlice || type == H264NalType::kIdrSlice) && !pps_.empty()) {
      sample.sync = type == H264NalType::kIdrSlice;
      if (sample.sync && sps_renumbered) append_with_length(sample.data, sps_);
      if (sample.sync && pps_renumbered) append_with_length(sample.data, pps_);
      append_with_length(sample.data, unit);
    }
  }
  return sample;
}

Bytes H264SampleBuilder::DecoderConfiguration() const {
  constexpr uint8_t kVersion = 1;
  // The upper six bits are reserved and set; the lower two hold the length size less one, so 0xFC
  // | 3 gives 0xFF.
  constexpr uint8_t kLengthSize = 0xFC | (kSampleLengthBytes - 1);
  constexpr uint8_t kOneSps = 0xE0 | 1;
  constexpr uint8_t kOnePps = 1;
  // Needs four bytes in `sps_`, which `kMinSpsBytes` ensures once a set has been taken.
  Bytes record{kVersion, sps_[1], sps_[2], sps_[3], kLengthSize, kOneSps};
  append_with_length(record, sps_, 2);
  record.push_back(kOnePps);
  append_with_length(record, pps_, 2);
  return record;
}

}  // namespace plax
