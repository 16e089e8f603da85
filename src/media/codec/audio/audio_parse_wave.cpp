#include "media/codec/audio/audio_parse_wave.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>

namespace plax {
namespace {

// Memory grows with what the file really holds, not with what its header claims.
constexpr int64_t kFramesPerRead = 4096;

int16_t to_sample(float value) {
  if (std::isnan(value)) return 0;
  return static_cast<int16_t>(std::clamp(value * 32768, -32768.0f, 32767.0f));
}

}  // namespace

void AudioParseWave::Close::operator()(SNDFILE* file) const {
  sf_close(file);
}

AudioParse::OpenResult AudioParseWave::Open(const std::filesystem::path& path,
                                            int64_t max_duration_ms) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return OpenResult::kFailed;
  SF_INFO info{};
  // Absolute, since the library takes the name "-" for the standard input.
  decltype(file_) file(sf_open(std::filesystem::absolute(path, error).c_str(), SFM_READ, &info));
  if (!file || (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) return OpenResult::kFailed;
  if (info.samplerate < 1 || info.channels < 1) return OpenResult::kFailed;
  file_ = std::move(file);
  file_position_ = 0;
  return Opened({info.samplerate, info.channels, info.frames}, max_duration_ms);
}

std::vector<int16_t> AudioParseWave::ReadFrames(int64_t first, int64_t count) {
  // Some formats cannot seek, and need not when they are read in order.
  if (first != file_position_ && sf_seek(file_.get(), first, SEEK_SET) < 0) return {};
  file_position_ = first;

  // Read as float: the library's own conversion of float files to integers gives either near
  // silence or a signal raised to full scale.
  std::vector<float> piece(std::min(count, kFramesPerRead) * channels());
  std::vector<int16_t> pcm;
  while (count > 0) {
    const int64_t frames =
        sf_readf_float(file_.get(), piece.data(), std::min(count, kFramesPerRead));
    if (frames <= 0) break;
    std::transform(piece.begin(), piece.begin() + frames * channels(), std::back_inserter(pcm),
                   to_sample);
    file_position_ += frames;
    count -= frames;
  }
  return pcm;
}

}  // namespace plax
