// Reads WAV and the other formats of libsndfile, except MPEG audio.
#pragma once

#include "media/codec/audio/audio_parse.h"

struct sf_private_tag;

namespace plax {

class AudioParseWave final : public AudioParse {
 public:
  OpenResult Open(const std::filesystem::path& path, int64_t max_duration_ms) override;

 private:
  struct Close {
    void operator()(sf_private_tag* file) const;
  };

  std::vector<int16_t> ReadFrames(int64_t first, int64_t count) override;

  std::unique_ptr<sf_private_tag, Close> file_;
  int64_t file_position_ = 0;
};

}  // namespace plax
