/*
 * Decodes iLBC with libavcodec, one block at a time. Decode derives the block length from the
 * payload size, has SelectMode reopen the codec if that length changed, and then joins the decoded
 * blocks in `out`. Init must come first, though the mode it opens is only a first guess.
 */
#include "media/codec/audio/ilbc_codec.h"

#include <cstring>
#include <optional>

#include "media/codec/ffmpeg_decoder.h"

namespace plax {
namespace {

struct Mode {
  int block_bytes;
  int block_samples;
};

constexpr Mode k20Ms{38, 160};
constexpr Mode k30Ms{50, 240};
constexpr size_t kMaxBlocks = 3;

// No length fits both modes: 38, 76 and 114 bytes are 20 ms blocks, 50, 100 and 150 are 30 ms
// blocks. For 100 bytes, 100 % 38 leaves 24, so the second mode is taken, with two blocks.
std::optional<Mode> mode_of(ByteView payload) {
  for (Mode mode : {k20Ms, k30Ms}) {
    if (payload.size() % mode.block_bytes == 0 && payload.size() / mode.block_bytes <= kMaxBlocks) {
      return mode;
    }
  }
  return std::nullopt;
}

}  // namespace

IlbcDecoder::IlbcDecoder() = default;
IlbcDecoder::~IlbcDecoder() = default;

bool IlbcDecoder::Init(int rate_hz, int) {
  return rate_hz == kIlbcRateHz && (codec_ || SelectMode(k30Ms.block_bytes));
}

void IlbcDecoder::Release() {
  codec_.reset();
}

bool IlbcDecoder::SelectMode(int block_bytes) {
  // The codec takes its mode from block_align when it is opened, so another mode needs a new
  // context.
  if (codec_ && codec_->context->block_align == block_bytes) return true;
  const AVCodec* ilbc = avcodec_find_decoder(AV_CODEC_ID_ILBC);
  if (!ilbc) return false;
  auto codec = std::make_unique<FfmpegDecoder>();
  codec->context.reset(avcodec_alloc_context3(ilbc));
  codec->frame.reset(av_frame_alloc());
  codec->packet.reset(av_packet_alloc());
  if (!codec->context || !codec->frame || !codec->packet) return false;
  codec->context->block_align = block_bytes;
  codec->context->sample_rate = kIlbcRateHz;
  av_channel_layout_default(&codec->context->ch_layout, 1);
  if (avcodec_open2(codec->context.get(), ilbc, nullptr) < 0) return false;
  // Replaced only once the new codec is open, so a failure leaves the old one usable.
  codec_ = std::move(codec);
  return true;
}

DecodedAudio IlbcDecoder::Decode(ByteView payload, std::span<int16_t> out) {
  if (!codec_) return {.samples = -1};
  // Must precede mode_of, which would accept zero bytes as zero blocks of 20 ms.
  if (payload.empty()) return {};
  const std::optional<Mode> mode = mode_of(payload);
  if (!mode) return {.samples = -2};
  const size_t blocks = payload.size() / mode->block_bytes;
  const size_t samples = blocks * mode->block_samples;
  if (samples > out.size() || !SelectMode(mode->block_bytes)) return {.samples = -1};

  for (size_t i = 0; i < blocks; ++i) {
    if (codec_->send(payload.subspan(i * mode->block_bytes, mode->block_bytes)) < 0 ||
        codec_->receive() < 0 || codec_->frame->nb_samples != mode->block_samples) {
      return {.samples = -1};
    }
    const auto block = out.subspan(i * mode->block_samples, mode->block_samples);
    std::memcpy(block.data(), codec_->frame->data[0], block.size_bytes());
  }
  return {.samples = static_cast<int>(samples)};
}

}  // namespace plax
