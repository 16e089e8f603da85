// Records the sound of a call into one file of raw ADTS AAC (mono, 48 kHz). The call pushes each
// source it wants into the recorder's mixer; every 70 ms the mp4 thread takes the mix, encodes it
// and appends it. The recorder stops itself, through its handler, when the disk runs low or a write
// fails.
// Thread-safe; held by a shared pointer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/thread/thread_id.h"
#include "media/codec/audio/aac_encoder.h"
#include "media/dsp/audio_source_mixer.h"

namespace plax {

class MultiAudioRecord : public std::enable_shared_from_this<MultiAudioRecord> {
 public:
  static constexpr int kRateHz = 48000;
  static constexpr int64_t kChunkMs = 70;
  static constexpr double kMinFreeMib = 10.0;

  struct Handler {
    // When the first chunk is in the file, with the wall clock of the chunk's start.
    std::function<void(const std::string& file, int64_t start_ms)> on_started{};
    // The recording cannot go on, with a PLAXRecordCode. Called without the recorder's lock.
    std::function<void(int code)> on_stop_needed{};
  };
  // Free space in MiB of the file system that holds the path; nothing when it cannot be told.
  using FreeSpace = std::function<std::optional<double>(const std::filesystem::path&)>;

  explicit MultiAudioRecord(Handler handler, FreeSpace free_space = {},
                            int tick_thread = thread_id::kMp4);
  ~MultiAudioRecord();

  // Opens for appending, creating the file when it is missing.
  bool OpenFile(const std::string& path);
  // Begins the ticks on an open file.
  bool Start();
  bool IsRecording() const;

  void PushData(int source_id, PcmView pcm, int rate_hz);

  struct Result {
    std::string file;
    int64_t duration_ms = 0;
  };
  // Writes what the encoder holds and closes the file; nothing when no file is open.
  std::optional<Result> Stop();

  // One tick at `now_ms`; public for tests.
  void OnTick(int64_t now_ms);

 private:
  bool ScheduleTick();
  bool WriteData(ByteView bytes);  // Under the lock.

  const Handler handler_;
  const FreeSpace free_space_;
  const int tick_thread_;
  AudioSourceMixer mixer_;

  mutable std::mutex mutex_;
  bool recording_ = false;
  int fd_ = -1;
  std::string path_;
  int64_t last_disk_check_ms_ = 0;
  int64_t start_ms_ = 0;  // Of the first chunk in the file; 0 before.
  int64_t next_chunk_ms_ = 0;
  bool write_failed_ = false;  // The file ends at its last whole frame; nothing more is added.
  AACEncoder encoder_;
};

// By statvfs; nothing when it fails.
std::optional<double> FreeSpaceOfFileSystem(const std::filesystem::path& path);

}  // namespace plax
