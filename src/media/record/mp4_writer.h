// Paces one recording: writes the frames that it is given, and as much mixed audio as time has
// passed, with silence where the sources have none. Not thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "media/dsp/audio_source_mixer.h"
#include "media/record/mp4_file.h"

namespace plax {

class Mp4Writer {
 public:
  static constexpr int64_t kStepMs = 70;

  // `mixer` must outlive the writer.
  Mp4Writer(std::unique_ptr<Mp4File> file, AudioSourceMixer& mixer,
            std::function<bool()> has_disk_space);

  // All times count from the start of the recording.
  void WriteVideo(const Mp4VideoFrame& frame);
  // Checks the disk now and then and writes at most one step of audio. Returns the delay until the
  // next call.
  int64_t Step(int64_t time_ms);
  // Writes the audio up to that time and completes the file. Returns its duration.
  int64_t Finish(int64_t time_ms);

  // The first failure. Nothing more is written after it.
  Mp4Error error() const { return error_; }

 private:
  bool failed() const { return error_ != Mp4Error::kNone; }
  void CheckDiskSpace(int64_t time_ms);
  void WriteAudio(int64_t length_ms);

  const std::unique_ptr<Mp4File> file_;
  AudioSourceMixer& mixer_;
  const std::function<bool()> has_disk_space_;
  Mp4Error error_ = Mp4Error::kNone;
  int64_t audio_end_ms_ = 0;
  std::optional<int64_t> last_disk_check_ms_;
  int lagging_steps_ = 0;
};

}  // namespace plax
