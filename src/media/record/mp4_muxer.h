// Writes an MP4 file with libavformat. An MP4 file is useless without the index at its end, so
// disk space for the index is claimed ahead of every sample: when the disk fills up, samples are
// refused and the file can still be finished. Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/bytes.h"
#include "base/file.h"

struct AVFormatContext;
struct AVStream;

namespace plax {

inline constexpr int kMp4VideoTicksPerMs = 90;
inline constexpr int kMp4AudioRateHz = 48000;

struct Mp4VideoFormat {
  int width = 0;
  int height = 0;
  Bytes decoder_configuration{};
};

class Mp4Muxer {
 public:
  explicit Mp4Muxer(File file) : file_(std::move(file)) {}
  Mp4Muxer(const Mp4Muxer&) = delete;
  Mp4Muxer& operator=(const Mp4Muxer&) = delete;

  // Makes sure of the space to write `sample_bytes` more and then finish the file.
  bool Reserve(size_t sample_bytes);

  // Writes the header, for a mono AAC track and perhaps an H.264 one. Only once. A track that gets
  // no sample is left out of the file.
  bool Start(ByteView aac_config, const std::optional<Mp4VideoFormat>& video);

  // Each sample follows the last one of its track.
  bool WriteVideo(ByteView sample, int64_t duration_ticks, bool sync);
  bool WriteAudio(ByteView aac_frame);

  // Writes the index and gives back the space that is left over.
  bool Finish();

  // Of the longer track.
  int64_t duration_ms() const;

 private:
  struct Track {
    AVStream* stream = nullptr;
    int64_t end_ticks = 0;
  };
  struct Free {
    void operator()(AVFormatContext* context) const;
  };

  bool OpenOutput();
  bool Write(Track& track, ByteView sample, int64_t duration_ticks, bool sync);

  File file_;
  std::unique_ptr<AVFormatContext, Free> context_;  // null until the header is written
  Track video_;
  Track audio_;
  int64_t sample_count_ = 0;
  int64_t reserved_bytes_ = 0;
};

}  // namespace plax
