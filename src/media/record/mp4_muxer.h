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
  // Where the first sample stands. A track that begins later than the file is delayed by an edit
  // list, since the container would otherwise show its first sample from the file's start.
  int64_t start_ticks = 0;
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

  // Each picture begins at its own time, later than the one before, and lasts until the next one
  // begins; the last one as long as the one before it. So a picture is written once the next one
  // comes, or at the finish.
  bool WriteVideo(ByteView sample, int64_t time_ticks, bool sync);
  // Each frame follows the last one.
  bool WriteAudio(ByteView aac_frame);

  // Writes the index and gives back the space that is left over.
  bool Finish();

  // Of the longer track.
  int64_t duration_ms() const;

 private:
  struct Track {
    AVStream* stream = nullptr;
    int64_t end_ticks = 0;  // of the last sample
  };
  struct Free {
    void operator()(AVFormatContext* context) const;
  };

  // A picture without another to last until: as long as a picture of a call's 15 per second.
  static constexpr int64_t kLonePictureTicks = kMp4VideoTicksPerMs * 1000 / 15;

  struct HeldPicture {
    Bytes sample;
    int64_t time_ticks = 0;
    bool sync = false;
  };

  bool OpenOutput();
  bool WriteHeldPicture(int64_t duration_ticks);
  bool Write(Track& track, ByteView sample, int64_t start_ticks, int64_t duration_ticks, bool sync);

  File file_;
  std::unique_ptr<AVFormatContext, Free> context_;  // null until the header is written
  Track video_;
  std::optional<HeldPicture> held_picture_;
  int64_t last_picture_ticks_ = kLonePictureTicks;  // how long the last written picture lasts
  Track audio_;
  int64_t sample_count_ = 0;
  int64_t reserved_bytes_ = 0;
};

}  // namespace plax
