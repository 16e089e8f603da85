// An open libavcodec decoder with the packet and the frame that it works on.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <climits>
#include <memory>

#include "base/bytes.h"

namespace plax {

struct FfmpegFree {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

template <typename T>
using FfmpegPtr = std::unique_ptr<T, FfmpegFree>;

struct FfmpegDecoder {
  // Hands the decoder a copy of `data` with the padding that its bit readers run into.
  // Returns 0 or libavcodec's negative error code.
  int send(ByteView data) const {
    // An empty packet would end the stream for good.
    if (data.empty() || data.size() > INT_MAX) return AVERROR_INVALIDDATA;
    if (int error = av_new_packet(packet.get(), static_cast<int>(data.size()))) return error;
    std::ranges::copy(data, packet->data);
    const int result = avcodec_send_packet(context.get(), packet.get());
    av_packet_unref(packet.get());
    return result;
  }

  // Takes the next decoded frame into `frame`. Returns 0 or libavcodec's negative error code.
  int receive() const { return avcodec_receive_frame(context.get(), frame.get()); }

  FfmpegPtr<AVCodecContext> context;
  FfmpegPtr<AVFrame> frame;
  FfmpegPtr<AVPacket> packet;
};

}  // namespace plax
