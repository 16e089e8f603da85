/*
 * Drives an OpenH264 session for the base class, which has already checked the parameters and cut
 * the picture to size. Open configures a codec from param() and installs it only when that
 * succeeds. EncodePicture first passes on a changed bitrate, then encodes and copies the layers
 * into one buffer. A codec error closes the session, so nothing more is encoded until Init opens a
 * new one.
 */
#include "media/codec/video/openh264_encoder.h"

#include <wels/codec_api.h>

#include <cstdio>
#include <numeric>

#include "base/sdk_log.h"
#include "media/picture/pic_region.h"

namespace plax {
namespace {

// Bounds for the quantiser: a lower value keeps more detail and costs more bits.
constexpr int kMinQp = 16;
constexpr int kMaxQp = 38;

// The result points into `i420` and owns nothing, so those bytes must outlive the encode call.
SSourcePicture describe_picture(ByteView i420, int width, int height, int64_t timestamp_ms) {
  // The codec only reads the planes.
  const I420Planes planes(const_cast<uint8_t*>(i420.data()), width, height);
  SSourcePicture picture{};
  picture.iColorFormat = videoFormatI420;
  picture.iPicWidth = width;
  picture.iPicHeight = height;
  picture.iStride[0] = planes.y_stride;
  picture.iStride[1] = picture.iStride[2] = planes.uv_stride;
  picture.pData[0] = planes.y;
  picture.pData[1] = planes.u;
  picture.pData[2] = planes.v;
  picture.uiTimeStamp = timestamp_ms;
  return picture;
}

Bytes join_layers(const SFrameBSInfo& frame) {
  Bytes data;
  for (const SLayerBSInfo& layer : std::span(frame.sLayerInfo, frame.iLayerNum)) {
    // A layer's NAL units lie back to back in pBsBuf, so their lengths add up to its byte count:
    // 12, 8 and 500 give 520 bytes to copy.
    const int size = std::reduce(layer.pNalLengthInByte, layer.pNalLengthInByte + layer.iNalCount);
    data.insert(data.end(), layer.pBsBuf, layer.pBsBuf + size);
  }
  return data;
}

}  // namespace

// Also runs for a codec whose InitializeExt failed, since Open hands over ownership straight after
// creation.
void OpenH264Encoder::Free::operator()(ISVCEncoder* codec) const {
  codec->Uninitialize();
  WelsDestroySVCEncoder(codec);
}

bool OpenH264Encoder::Open() {
  ISVCEncoder* created = nullptr;
  if (WelsCreateSVCEncoder(&created) != 0) return false;
  std::unique_ptr<ISVCEncoder, Free> codec(created);
  int trace_level = WELS_LOG_ERROR;
  codec->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace_level);

  SEncParamExt settings;
  // Fills in the whole record, so it has to precede the assignments below.
  codec->GetDefaultParams(&settings);
  // There is a single spatial layer, so size, frame rate and bitrates are the same for the layer
  // and the whole stream.
  SSpatialLayerConfig& layer = settings.sSpatialLayers[0];
  settings.iPicWidth = layer.iVideoWidth = param().width;
  settings.iPicHeight = layer.iVideoHeight = param().height;
  settings.fMaxFrameRate = layer.fFrameRate = frame_rate();
  settings.iTargetBitrate = layer.iSpatialBitrate = param().bitrate_bps;
  // The ceiling is the highest rate that SetBitrate accepts, not the current target, which leaves
  // room to raise the target later without reopening.
  settings.iMaxBitrate = layer.iMaxSpatialBitrate = kMaxBitrateBps;
  settings.iRCMode = RC_BITRATE_MODE;
  settings.iComplexityMode = HIGH_COMPLEXITY;
  settings.uiIntraPeriod = kKeyFrameInterval;
  settings.iNumRefFrame = AUTO_REF_PIC_COUNT;
  settings.eSpsPpsIdStrategy = CONSTANT_ID;
  settings.bEnableSSEI = true;
  // 0 selects CAVLC; the baseline profile has no CABAC.
  settings.iEntropyCodingModeFlag = 0;
  settings.bEnableFrameSkip = param().frame_skip;
  settings.iMaxQp = kMaxQp;
  settings.iMinQp = kMinQp;
  settings.bEnableAdaptiveQuant = false;
  settings.bEnableSceneChangeDetect = true;
  if (codec->InitializeExt(&settings) != cmResultSuccess) return false;

  codec_ = std::move(codec);
  // The codec was opened with this rate, so ApplyBitrate has nothing to do until it changes.
  applied_bitrate_bps_ = param().bitrate_bps;
  log_info("[Video][Encode]openh264 init w:{0}, h:{1}, rate {2}:{3}, bitrate {4}", param().width,
           param().height, param().fps_numerator, param().fps_denominator, param().bitrate_bps);
  log_info("[Video][Encode]openh264 temporal:{0}, frameskip:{1}", 0, param().frame_skip);
  return true;
}

EncodedVideoFrame OpenH264Encoder::EncodePicture(ByteView picture, int64_t timestamp_ms) {
  ApplyBitrate();
  const SSourcePicture source =
      describe_picture(picture, param().width, param().height, timestamp_ms);
  SFrameBSInfo frame{};
  if (const int error = codec_->EncodeFrame(&source, &frame); error != cmResultSuccess) {
    log_error("openh264 Encode failed, err {0}", error);
    // Makes is_open() false, so the next Init opens a fresh session instead of just updating the
    // rates.
    Release();
    return {};
  }
  switch (frame.eFrameType) {
    case videoFrameTypeInvalid:
      return {};
    case videoFrameTypeSkip:
      // Carries no data, but unlike the failures it tells the caller that the rate control dropped
      // the picture on purpose.
      return {.type = EncodedVideoFrame::Type::kSkipped};
    case videoFrameTypeIDR:
    case videoFrameTypeI:
      return {join_layers(frame), EncodedVideoFrame::Type::kKey};
    default:
      return {join_layers(frame), EncodedVideoFrame::Type::kDelta};
  }
}

// SetBitrate only stores the wanted rate. Comparing here means that several changes between two
// pictures cost one codec call, and an unchanged rate none.
void OpenH264Encoder::ApplyBitrate() {
  if (applied_bitrate_bps_ == param().bitrate_bps) return;
  applied_bitrate_bps_ = param().bitrate_bps;
  SBitrateInfo bitrate{SPATIAL_LAYER_0, applied_bitrate_bps_};
  codec_->SetOption(ENCODER_OPTION_BITRATE, &bitrate);
}

bool OpenH264Encoder::ApplyFrameRate() {
  // A local copy, because the option is passed by pointer to a float.
  float fps = frame_rate();
  const int error = codec_->SetOption(ENCODER_OPTION_FRAME_RATE, &fps);
  if (error) std::printf("Apply new video frame rate %d code %d\n", static_cast<int>(fps), error);
  log_info("openh264 reset fps {0}", fps);
  return error == 0;
}

void OpenH264Encoder::ForceKeyFrame() {
  // Without a session the request is dropped; nothing is lost, since a new session begins with a
  // key frame.
  if (codec_) codec_->ForceIntraFrame(true);
}

}  // namespace plax
