// The two kinds of recorder, which differ in how a picture becomes an H.264 frame.
#include <algorithm>

#include "base/string_util.h"
#include "media/codec/video/resolution_class.h"
#include "media/codec/video/video_encoder_factory.h"
#include "media/picture/frame_conversion.h"
#include "media/record/mp4_maker.h"
#include "media/record/mp4_writer.h"

namespace plax {
namespace {

// Stores frames that are encoded already.
class Mp4v2Maker_H264 final : public Mp4v2Maker {
 public:
  Mp4v2Maker_H264(Mp4Callbacks callbacks, Mp4Environment environment)
      : Mp4v2Maker(std::move(callbacks), std::move(environment)) {}

  ~Mp4v2Maker_H264() override {
    Clear();
    Log(Mp4LogType::kInfo, "~Mp4 h264 dispose");
  }

  MP4RecordType GetRecordType() const override { return MP4RecordType::kH264; }

 private:
  // The frame is queued as it came. `EncodeFrame` keeps its default, so the writer thread has
  // nothing to convert.
  std::optional<Mp4VideoFrame> AcceptPicture(const PicRegion& picture) override {
    return Mp4VideoFrame{picture.width, picture.height, picture.data};
  }
};

// Scales raw I420 pictures to one size, so that a sender may change its own, and encodes them on
// the writer thread. A picture keeps the time it came, also when the encoder skips it.
class Mp4v2Recode final : public Mp4v2Maker {
 public:
  Mp4v2Recode(Mp4Callbacks callbacks, Mp4Environment environment)
      : Mp4v2Maker(std::move(callbacks), std::move(environment)) {}

  ~Mp4v2Recode() override {
    // Closing still encodes the queued pictures and then resets `encoder_`, so it must happen
    // before this class's members are destroyed.
    Clear();
    Log(Mp4LogType::kInfo, "~Mp4 recode dispose");
  }

  MP4RecordType GetRecordType() const override { return MP4RecordType::kRawPictures; }

  bool SetEncodeSize(int width, int height) override {
    Log(Mp4LogType::kInfo,
        ubrik::StringPrintf("mp4 recode set enc_width :%d enc_height:%d", width, height));
    // A refused size leaves the earlier one in force. The limits apply before rounding: 1280 x 17
    // passes and becomes 1280 x 16.
    if (std::min(width, height) < kMinSide || std::max(width, height) > kMaxSide) return false;
    size_ = even_size(width, height);
    return true;
  }

 private:
  static constexpr int kMinSide = 16;
  static constexpr int kMaxSide = 1280;
  static constexpr int kBitsPerPixelAndSecond = 2;

  // Clears the lowest bit, so 641 becomes 640. I420 stores colour at half the width and height,
  // which even sides divide exactly.
  static PictureSize even_size(int width, int height) { return {width & ~1, height & ~1}; }

  std::optional<Mp4VideoFrame> AcceptPicture(const PicRegion& picture) override {
    // One copy serves the whole call, since the owner may set another size meanwhile.
    PictureSize size = size_;
    const bool decides_size = size.width < 1 || size.height < 1;
    if (decides_size) {
      // An empty picture cannot decide the size, so it is passed over without an error.
      if (picture.data.empty()) return std::nullopt;
      size_ = size = even_size(picture.width, picture.height);
      Log(Mp4LogType::kInfo, ubrik::StringPrintf("mp4 recode  reset enc_width : %d enc_height : %d",
                                                 size.width, size.height));
    }
    Bytes data =
        decides_size || size == PictureSize{picture.width, picture.height}
            ? picture.data
            : scale_i420(picture.data, picture.width, picture.height, size.width, size.height);
    // The encoder relies on the length matching the size: 640 x 360 takes 345600 bytes. Anything
    // else is reported and not queued, so it does not start the recording either.
    if (data.empty() ||
        data.size() != GetVideoFrameSize(size.width, size.height, PixelFormat::kI420)) {
      PostError(Mp4Error::kVideoFormat);
      return std::nullopt;
    }
    return Mp4VideoFrame{size.width, size.height, std::move(data)};
  }

  bool EncodeFrame(Mp4VideoFrame& frame) override {
    // Grows with the area: 640 x 360 gives 460800 bit/s, unless the encoder's maximum is lower.
    // Computed in 64 bits, so that the product cannot overflow before it is capped.
    const int64_t bitrate_bps = int64_t{frame.width} * frame.height * kBitsPerPixelAndSecond;
    const VideoEncodeParam param{.width = frame.width,
                                 .height = frame.height,
                                 .fps_denominator = Mp4Writer::kStepMs,
                                 .bitrate_bps = static_cast<int>(std::min<int64_t>(
                                     bitrate_bps, PlaxVideoEncoderBase::kMaxBitrateBps))};
    if (!CreateVideoEncoder(encoder_, param, /*prefer_x264=*/false)) return false;
    // The time is still the arrival time here. Empty output also returns true, because the file
    // takes an empty frame as a skipped picture and needs its time.
    frame.data = encoder_->Encode(frame.data, frame.timestamp_ms).data;
    return true;
  }

  // The next file must begin with parameter sets and a key frame.
  void Reset() override { encoder_.reset(); }

  // Atomic as a pair, so that a reader never sees the width of one setting with the height of
  // another. `Reset` leaves it alone: a size taken from a first picture also holds for the next
  // file.
  std::atomic<PictureSize> size_;
  std::unique_ptr<PlaxVideoEncoderBase> encoder_;
};

}  // namespace

std::unique_ptr<Mp4v2Maker> CreateMp4Maker(MP4RecordType type, Mp4Callbacks callbacks,
                                           Mp4Environment environment) {
  switch (type) {
    case MP4RecordType::kRawPictures:
      return std::make_unique<Mp4v2Recode>(std::move(callbacks), std::move(environment));
    case MP4RecordType::kH264:
      return std::make_unique<Mp4v2Maker_H264>(std::move(callbacks), std::move(environment));
  }
  // Reached when a number that names neither kind was cast to the type.
  return nullptr;
}

}  // namespace plax
