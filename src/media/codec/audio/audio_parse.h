// Reads a sound file as interleaved 16-bit PCM. Not thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace plax {

class AudioParse {
 public:
  enum class OpenResult { kTooLong = -1, kFailed = 0, kOpened = 1 };

  virtual ~AudioParse() = default;

  // A maximum of 0 or less means no limit.
  virtual OpenResult Open(const std::filesystem::path& path, int64_t max_duration_ms) = 0;

  // The next `blocks` times 10 ms, or what is left of the file. Empty at its end and on an error.
  std::vector<int16_t> Read(int blocks);

  // The whole file; the position stays.
  std::vector<int16_t> GetAllData();

  // Positions count frames: one sample of every channel.
  int64_t GetPosition() const { return position_; }
  bool Seek(int64_t frame);

  int sample_rate() const { return format_.rate_hz; }
  int channels() const { return format_.channels; }
  int64_t duration_ms() const { return format_.duration_ms(); }

 protected:
  struct Format {
    int64_t duration_ms() const;
    bool exceeds(int64_t max_duration_ms) const {
      return max_duration_ms > 0 && duration_ms() > max_duration_ms;
    }

    int rate_hz = 0;
    int channels = 0;
    int64_t frames = 0;
  };

  // Ends a successful `Open`.
  OpenResult Opened(const Format& format, int64_t max_duration_ms);

  // The range is not empty and lies within the file.
  virtual std::vector<int16_t> ReadFrames(int64_t first, int64_t count) = 0;

 private:
  Format format_;
  int64_t position_ = 0;
};

inline constexpr int64_t kMaxSoundFileMs = 10'000;

// Opens a WAV file, any other format of libsndfile, or an MP3 file. Null when the file cannot be
// read or lasts longer than `kMaxSoundFileMs`.
std::unique_ptr<AudioParse> CreateAudioParse(const std::filesystem::path& path);

}  // namespace plax
