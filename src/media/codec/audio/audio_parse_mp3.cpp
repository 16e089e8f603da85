/*
 * Decodes a whole MP3 file into memory with libmad when it is opened; later reads copy ranges out
 * of `pcm_`. `Open` loads the file, skips a leading ID3 tag and pulls frames from `FrameDecoder`
 * until the data ends or the duration limit is passed. It accepts the result only if enough frames
 * followed one another without an error and shared one rate and channel count.
 */
#include "media/codec/audio/audio_parse_mp3.h"

#include <mad.h>

#include <algorithm>
#include <fstream>

#include "base/bytes.h"

namespace plax {
namespace {

constexpr uintmax_t kFileSizeLimit = 10 << 20;

// Any data holds what looks like a frame here and there; only MP3 holds several back to back.
constexpr int kConvincingRun = 3;

// The file followed by the zeros that libmad needs to decode the last frame; empty on failure.
Bytes read_guarded(const std::filesystem::path& path) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size == 0 || size >= kFileSizeLimit) return {};
  Bytes data(size + MAD_BUFFER_GUARD);
  std::ifstream file(path, std::ios::binary);
  if (!file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size))) {
    return {};
  }
  return data;
}

// A tag's cover picture must not be searched for frames.
ByteView skip_id3_tag(ByteView data) {
  constexpr size_t kHeaderBytes = 10;
  if (data.size() < kHeaderBytes || !text_view(data).starts_with("ID3")) return data;
  size_t size = 0;
  // The tag size has seven bits per byte: 0, 0, 2, 1 is 2 * 128 + 1 = 257, so 267 bytes are
  // skipped with the header.
  for (uint8_t digit : data.subspan(6, 4)) size = size << 7 | (digit & 0x7F);
  return data.subspan(std::min(kHeaderBytes + size, data.size()));
}

int16_t to_sample(mad_fixed_t value) {
  if (value >= MAD_F_ONE) return 32767;
  if (value <= -MAD_F_ONE) return -32767;
  // libmad has 28 fraction bits, so this shifts by 13: one half, 1 << 27, becomes 16384.
  return static_cast<int16_t>(value >> (MAD_F_FRACBITS - 15));
}

class FrameDecoder {
 public:
  explicit FrameDecoder(ByteView data) {
    mad_stream_init(&stream_);
    mad_frame_init(&frame_);
    mad_synth_init(&synth_);
    // The stream keeps a pointer to the data, which must outlive the decoder.
    mad_stream_buffer(&stream_, data.data(), data.size());
  }
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;
  ~FrameDecoder() {
    mad_frame_finish(&frame_);
    mad_stream_finish(&stream_);
  }

  // The next undamaged frame, or null at the end of the data.
  const mad_pcm* next() {
    while (mad_frame_decode(&frame_, &stream_) != 0) {
      // Lost sync or a damaged frame is recoverable, and the next call searches on. Running out of
      // data is not, and ends the loop.
      if (!MAD_RECOVERABLE(stream_.error)) return nullptr;
      run_ = 0;
    }
    // Two good frames, an error and two more do not convince. Once three in a row have come, later
    // errors do not take it back.
    convincing_ |= ++run_ >= kConvincingRun;
    mad_synth_frame(&synth_, &frame_);
    // Points into the decoder, so the next call overwrites it.
    return &synth_.pcm;
  }

  bool convincing() const { return convincing_; }

 private:
  mad_stream stream_;
  mad_frame frame_;
  mad_synth synth_;
  int run_ = 0;
  bool convincing_ = false;
};

}  // namespace

AudioParse::OpenResult AudioParseMp3::Open(const std::filesystem::path& path,
                                           int64_t max_duration_ms) {
  const Bytes data = read_guarded(path);
  if (data.empty()) return OpenResult::kFailed;

  FrameDecoder decoder(skip_id3_tag(data));
  Format format;
  std::vector<int16_t> pcm;
  while (const mad_pcm* frame = decoder.next()) {
    const int rate_hz = static_cast<int>(frame->samplerate);
    if (pcm.empty()) format = {rate_hz, frame->channels, 0};
    if (rate_hz != format.rate_hz || frame->channels != format.channels) return OpenResult::kFailed;
    for (int i = 0; i < frame->length; ++i) {
      for (int channel = 0; channel < format.channels; ++channel) {
        pcm.push_back(to_sample(frame->samples[channel][i]));
      }
    }
    format.frames += frame->length;
    // Stops decoding early; the count so far already exceeds the limit, so `Opened` reports the
    // file as too long.
    if (format.exceeds(max_duration_ms)) break;
  }
  if (!decoder.convincing()) return OpenResult::kFailed;
  pcm_ = std::move(pcm);
  return Opened(format, max_duration_ms);
}

std::vector<int16_t> AudioParseMp3::ReadFrames(int64_t first, int64_t count) {
  // Positions count frames, but `pcm_` is interleaved: in stereo, 441 frames from frame 100 are
  // the samples 200 to 1081.
  const auto begin = pcm_.begin() + first * channels();
  return {begin, begin + count * channels()};
}

}  // namespace plax
