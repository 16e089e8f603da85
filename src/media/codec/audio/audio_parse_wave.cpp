#include "media/codec/audio/audio_parse_wave.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

namespace plax {
namespace {

// Memory grows with what the file really holds, not with what its header claims.
constexpr int64_t kFramesPerRead = 4096;

int16_t to_sample(float value) {
  if (std::isnan(value)) return 0;
  return static_cast<int16_t>(std::clamp(value * 32768, -32768.0f, 32767.0f));
}

uint32_t le32(const char* bytes) {
  uint32_t word = 0;
  for (int i = 3; i >= 0; --i) word = word << 8 | static_cast<uint8_t>(bytes[i]);
  return word;
}

// Where the RIFF data begins: libsndfile skips an ID3v2 tag in front of it, whose size is stored
// in seven bits a byte.
uint64_t riff_offset(std::ifstream& in) {
  char tag[10];
  if (!in.seekg(0) || !in.read(tag, sizeof tag) || std::memcmp(tag, "ID3", 3) != 0) return 0;
  uint64_t size = 0;
  for (int i = 6; i < 10; ++i) size = size << 7 | (static_cast<uint8_t>(tag[i]) & 0x7f);
  return sizeof tag + size;
}

// libsndfile spins for ever on a RIFF "LIST" chunk that is cut short, runs past the end of the file
// or holds entries that run past its own end, so such a file is refused before the library sees it.
// Anything else passes unchanged.
bool has_overrunning_list(const std::filesystem::path& path) {
  std::error_code error;
  const uint64_t file_size = std::filesystem::file_size(path, error);
  std::ifstream in(path, std::ios::binary);
  if (error || !in) return false;
  const uint64_t start = riff_offset(in);
  char head[12];
  in.clear();
  if (!in.seekg(static_cast<std::streamoff>(start)) || !in.read(head, sizeof head) ||
      std::memcmp(head, "RIFF", 4) != 0) {
    return false;
  }
  char chunk[8];
  for (uint64_t offset = start + sizeof head; offset + 4 <= file_size;) {
    if (!in.seekg(static_cast<std::streamoff>(offset)) || !in.read(chunk, 4)) break;
    const bool list = std::memcmp(chunk, "LIST", 4) == 0;
    // A list whose head is cut short, too.
    if (!in.read(chunk + 4, 4)) return list;
    const uint64_t size = le32(chunk + 4);
    const uint64_t end = offset + sizeof chunk + size;
    if (list) {
      if (end > file_size) return true;
      // Past the list's own type.
      for (uint64_t entry = offset + sizeof chunk + 4; entry + sizeof chunk <= end;) {
        if (!in.seekg(static_cast<std::streamoff>(entry)) || !in.read(chunk, sizeof chunk)) break;
        const uint64_t entry_size = le32(chunk + 4);
        if (entry + sizeof chunk + entry_size > end) return true;
        entry += sizeof chunk + entry_size + (entry_size & 1);
      }
    }
    offset = end + (size & 1);
  }
  return false;
}

}  // namespace

void AudioParseWave::Close::operator()(SNDFILE* file) const {
  sf_close(file);
}

AudioParse::OpenResult AudioParseWave::Open(const std::filesystem::path& path,
                                            int64_t max_duration_ms) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return OpenResult::kFailed;
  if (has_overrunning_list(path)) return OpenResult::kFailed;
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
