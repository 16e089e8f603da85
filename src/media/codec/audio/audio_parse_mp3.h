// Reads MP3 files of less than 10 MiB. `Open` decodes the whole file, skipping damaged frames.
#pragma once

#include "media/codec/audio/audio_parse.h"

namespace plax {

class AudioParseMp3 final : public AudioParse {
 public:
  OpenResult Open(const std::filesystem::path& path, int64_t max_duration_ms) override;

 private:
  std::vector<int16_t> ReadFrames(int64_t first, int64_t count) override;

  std::vector<int16_t> pcm_;
};

}  // namespace plax
