#include "media/codec/video/x264_encoder.h"

#include <algorithm>
#include <cstdio>

#include "base/sdk_log.h"
#include "media/codec/video/x264_load.h"

namespace plax {
namespace {

constexpr int kLevel = 40;
constexpr int kBufferSeconds = 2;

void append_with_long_start_code(Bytes& frame, const x264_nal_t& nal) {
  const ByteView unit(nal.p_payload, nal.i_payload);
  if (unit.size() > 3 && unit[2] == 1) frame.push_back(0);
  frame.insert(frame.end(), unit.begin(), unit.end());
}

}  // namespace

struct X264Encoder::Session {
  explicit Session(const X264Functions& functions) : x264(functions) {}
  ~Session() {
    if (codec) x264.encoder_close(codec);
  }

  const X264Functions& x264;
  x264_param_t settings{};
  // Its planes point into the caller's picture for the length of one encode; x264 copies what it
  // takes into frames of its own before it returns.
  x264_picture_t input{};
  x264_t* codec = nullptr;
  float opened_fps = 0;
};

X264Encoder::X264Encoder(std::shared_ptr<const X264Load> library)
    : PlaxVideoEncoderBase(/*fps_tolerance=*/1.0f), library_(std::move(library)) {}

X264Encoder::~X264Encoder() = default;

void X264Encoder::Release() {
  session_.reset();
}

bool X264Encoder::Open() {
  if (!library_->loaded()) return false;
  const X264Functions& x264 = library_->functions();
  auto session = std::make_unique<Session>(x264);
  x264.picture_init(&session->input);
  x264_image_t& image = session->input.img;
  image.i_csp = X264_CSP_I420;
  image.i_plane = 3;
  image.i_stride[0] = param().width;
  image.i_stride[1] = image.i_stride[2] = param().width / 2;

  x264_param_t& settings = session->settings;
  x264.param_default(&settings);
  x264.param_default_preset(&settings, "veryfast", "zerolatency");
  x264.param_apply_profile(&settings, "baseline");
  settings.b_cabac = 1;  // which makes the stream Main profile, without B frames
  settings.i_level_idc = kLevel;
  settings.i_log_level = X264_LOG_NONE;
  settings.i_width = param().width;
  settings.i_height = param().height;
  settings.b_repeat_headers = 1;
  settings.i_threads = 1;
  settings.b_sliced_threads = 0;
  settings.i_fps_num = param().fps_numerator;
  settings.i_fps_den = param().fps_denominator;
  settings.i_keyint_max = settings.i_keyint_min = kKeyFrameInterval;
  settings.i_frame_reference = 1;
  settings.analyse.b_psnr = 1;
  settings.rc.i_rc_method = X264_RC_ABR;
  settings.rc.i_bitrate = settings.rc.i_vbv_max_bitrate = param().bitrate_bps / 1000;
  settings.rc.i_vbv_buffer_size = param().bitrate_bps / (1000 / kBufferSeconds);
  settings.rc.f_ip_factor = 1.12f;
  settings.rc.f_rate_tolerance = 0.75f;
  session->codec = x264.encoder_open(&settings);
  if (!session->codec) return false;

  session->opened_fps = frame_rate();
  session_ = std::move(session);
  log_info("[Video][Encode]x264 init w:{0}, h:{1}, rate {2}:{3}, bitrate {4}", param().width,
           param().height, param().fps_numerator, param().fps_denominator, param().bitrate_bps);
  return true;
}

// An open x264 encoder takes a new bitrate but ignores a new frame rate. It is given the bitrate
// that yields the wanted bits per frame at the frame rate that it was opened with.
bool X264Encoder::ApplyRates() {
  const double scale = session_->opened_fps / frame_rate();
  const int kbps = std::max(static_cast<int>(param().bitrate_bps * scale / 1000), 1);
  auto& rate_control = session_->settings.rc;
  if (kbps == rate_control.i_bitrate) return true;
  rate_control.i_bitrate = rate_control.i_vbv_max_bitrate = kbps;
  rate_control.i_vbv_buffer_size = param().bitrate_bps / (1000 / kBufferSeconds);
  const int error = session_->x264.encoder_reconfig(session_->codec, &session_->settings);
  if (error) {
    std::printf("Apply new video encode bitrate %d code %d\n", param().bitrate_bps, error);
  }
  return error == 0;
}

// It ignores a new key-frame interval too, so the short one is counted here.
bool X264Encoder::key_frame_due() const {
  return need_key_frame_ ||
         (!fixed_key_interval() && frames_since_key_ + 1 >= static_cast<int>(frame_rate()));
}

EncodedVideoFrame X264Encoder::EncodePicture(ByteView picture, int64_t timestamp_ms) {
  ApplyRates();
  const X264Functions& x264 = session_->x264;
  x264_picture_t& input = session_->input;
  // Packed I420 of the opened size, which the base has checked. x264 only reads the planes.
  const size_t luma = size_t(param().width) * param().height;
  uint8_t* const y = const_cast<uint8_t*>(picture.data());
  input.img.plane[0] = y;
  input.img.plane[1] = y + luma;
  input.img.plane[2] = y + luma + luma / 4;
  input.i_pts = timestamp_ms;
  input.i_type = key_frame_due() ? X264_TYPE_IDR : X264_TYPE_AUTO;
  need_key_frame_ = false;

  x264_picture_t output;
  x264.picture_init(&output);
  x264_nal_t* nals = nullptr;
  int nal_count = 0;
  if (x264.encoder_encode(session_->codec, &nals, &nal_count, &input, &output) < 1) return {};

  const bool key = IS_X264_TYPE_I(output.i_type);
  frames_since_key_ = key ? 0 : frames_since_key_ + 1;
  EncodedVideoFrame frame{.type = key ? EncodedVideoFrame::Type::kKey
                                      : EncodedVideoFrame::Type::kDelta};
  for (const x264_nal_t& nal : std::span(nals, nal_count)) {
    append_with_long_start_code(frame.data, nal);
  }
  return frame;
}

}  // namespace plax
