/*
 * Wraps one FFmpeg H.264 context and turns its pictures into packed I420. Init builds the context,
 * the frame and the packet, and installs them only once all exist, so codec_ is either null or
 * complete. Decode then sends one frame's bytes, takes at most one picture back, checks its format
 * and copies it into the caller's buffer. The context keeps reference pictures between calls, so
 * frames must arrive in stream order.
 */
#include "media/codec/video/h264_decoder.h"

#include <libyuv.h>

#include <cstdio>

#include "base/sdk_log.h"
#include "media/codec/ffmpeg_decoder.h"
#include "media/picture/pic_region.h"

namespace plax {
namespace {

bool set_up_failed(const char* message) {
  std::fputs(message, stderr);
  return false;
}

// The planar and the semi-planar 8-bit 4:2:0 layouts pass; 10-bit video has other format values
// and is refused. Even sides make each chroma plane exactly half as wide and half as high as the
// luma.
bool is_supported(const AVFrame& picture) {
  const bool is_420 = picture.format == AV_PIX_FMT_YUV420P ||
                      picture.format == AV_PIX_FMT_YUVJ420P || picture.format == AV_PIX_FMT_NV12 ||
                      picture.format == AV_PIX_FMT_NV21;
  return is_420 && picture.width % 2 == 0 && picture.height % 2 == 0;
}

// The caller must have checked the format and the room at the destination. NV12 and NV21 hold both
// chroma planes interleaved in data[1], U first in NV12 and V first in NV21, so they are split;
// the rest are copied plane by plane. Strides are passed along because FFmpeg may pad its rows
// while the output has no padding.
void pack_i420(const AVFrame& in, uint8_t* destination) {
  const I420Planes out(destination, in.width, in.height);
  if (in.format == AV_PIX_FMT_NV12 || in.format == AV_PIX_FMT_NV21) {
    const auto split = in.format == AV_PIX_FMT_NV12 ? libyuv::NV12ToI420 : libyuv::NV21ToI420;
    split(in.data[0], in.linesize[0], in.data[1], in.linesize[1], out.y, out.y_stride, out.u,
          out.uv_stride, out.v, out.uv_stride, in.width, in.height);
  } else {
    libyuv::I420Copy(in.data[0], in.linesize[0], in.data[1], in.linesize[1], in.data[2],
                     in.linesize[2], out.y, out.y_stride, out.u, out.uv_stride, out.v,
                     out.uv_stride, in.width, in.height);
  }
}

}  // namespace

// Defined here rather than in the header, because unique_ptr needs the complete FfmpegDecoder to
// delete it.
FFMpegH264Decoder::FFMpegH264Decoder() = default;
FFMpegH264Decoder::~FFMpegH264Decoder() = default;

bool FFMpegH264Decoder::Init() {
  // Dropping the old context first means that a failed Init leaves the decoder uninitialised, not
  // running on its former state.
  Release();
  const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!h264) return set_up_failed("codec not found h264_decode_\n");
  auto codec = std::make_unique<FfmpegDecoder>();
  codec->context.reset(avcodec_alloc_context3(h264));
  if (!codec->context) return set_up_failed("Could not allocate h264_decontext_\n");
  codec->context->pix_fmt = AV_PIX_FMT_YUV420P;
  if (avcodec_open2(codec->context.get(), h264, nullptr) < 0) {
    return set_up_failed("Could not open h264_decode_\n");
  }
  codec->frame.reset(av_frame_alloc());
  if (!codec->frame) return set_up_failed("Could not allocate h264_decode_picture_\n");
  codec->packet.reset(av_packet_alloc());
  if (!codec->packet) return set_up_failed("Could not allocate h264_decode_pkt_\n");
  // Reached only with every part allocated; an earlier return frees the partial set through the
  // local owner.
  codec_ = std::move(codec);
  return true;
}

void FFMpegH264Decoder::Release() {
  codec_.reset();
}

int FFMpegH264Decoder::Decode(ByteView frame, std::span<uint8_t> out, int& width, int& height) {
  if (!codec_) return -1;
  if (const int error = codec_->send(frame); error < 0) {
    std::fputs("Error sending a packet for decoding\n", stderr);
    return error;
  }
  if (const int error = codec_->receive(); error < 0) {
    // EAGAIN says that the decoder wants more input before it can give a picture. That is normal,
    // so it is returned without a message.
    if (error != AVERROR(EAGAIN) && error != AVERROR_EOF) {
      std::fputs("Error during decoding\n", stderr);
    }
    return error;
  }
  const AVFrame& picture = *codec_->frame;
  if (!is_supported(picture)) return -1;

  const size_t size = GetVideoFrameSize(picture.width, picture.height, PixelFormat::kI420);
  const bool fits = size <= out.size();
  if (fits) {
    pack_i420(picture, out.data());
  } else {
    // Must come before the assignments below, as it reports the expected size beside the real one.
    log_info("decode h264 size limit, in {0}x{1}, out {2}x{3}", width, height, picture.width,
             picture.height);
  }
  // Set whether or not the picture fitted. A 640x480 picture needs 640 * 480 * 3 / 2 = 460,800
  // bytes; with less room the result is -1, but the caller now knows the size. The earlier returns
  // leave both values untouched.
  width = picture.width;
  height = picture.height;
  return fits ? static_cast<int>(size) : -1;
}

}  // namespace plax
