// Records one H.264 stream and a mix of any number of audio sources to an MP4 file. The owner's
// threads only queue; encoding and writing happen on the writer thread, in steps of 70 ms. Each
// picture is shown from the time it was handed over until the next one.
//
// Thread-safe. A recorder can take one file after another, and closes an open one when it goes.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/weak_callback.h"
#include "media/dsp/audio_source_mixer.h"
#include "media/picture/pic_region.h"
#include "media/record/mp4_environment.h"
#include "media/record/mp4_types.h"

namespace plax {

class Mp4Writer;

// A source may hand over each picture twice, raw and encoded; a recorder takes only its own kind.
using Mp4FrameCallback = std::function<void(const PicRegion&, MP4RecordType)>;

class Mp4v2Maker : protected ubrik::SupportWeakCallback {
 public:
  ~Mp4v2Maker() override;

  virtual MP4RecordType GetRecordType() const = 0;

  // The size that raw pictures are scaled to: 16 to 1280 each way, rounded down to even. Without
  // it the first picture decides. A recorder of encoded frames ignores it.
  virtual bool SetEncodeSize(int /*width*/, int /*height*/) { return true; }

  // Fails for an empty path, while a file is open, with less than 10 MiB free, when the file cannot
  // be created and when the writer thread does not run. Writing starts with the first input.
  bool CreateFile(const std::string& path);
  bool IsOpen() const { return open_; }

  // The frame input. It does nothing once the recorder is gone.
  Mp4FrameCallback GetVideoFrameCallback();

  // Mono PCM of one source. Muted audio starts the recording but is not mixed in.
  void PushAudioData(int source_id, PcmView pcm, int rate_hz, bool mute);

  // Writes what is still queued, completes the file and calls `on_close`, also when no file is
  // open. A code of 0 is replaced by the writer's error, if it had one. Returns the duration in ms.
  int64_t Close(int code, const void* user_data = nullptr, const Mp4ResultCallback& result = {});

  // For the owner: whether this file gets the whole call's audio. Cleared by `Close`.
  void set_mixes_call_audio(bool mixes) { mixes_call_audio_ = mixes; }
  bool mixes_call_audio() const { return mixes_call_audio_; }

  // What takes the frame input off its source again. Run once, without a lock, by `Close` or by
  // the destructor.
  void SetFrameTapRemover(std::function<void()> remover);

 protected:
  Mp4v2Maker(Mp4Callbacks callbacks, Mp4Environment environment);

  // What to queue for a picture, if anything; its time is set by the caller. Called on the source's
  // thread, one at a time.
  virtual std::optional<Mp4VideoFrame> AcceptPicture(const PicRegion& picture) = 0;

  // Makes a queued frame H.264; false drops it. This and `Reset` run under the file's lock.
  virtual bool EncodeFrame(Mp4VideoFrame& /*frame*/) { return true; }
  virtual void Reset() {}

  // A subclass calls this first in its destructor, while its overrides still work.
  void Clear();

  // From within `AcceptPicture`.
  void PostError(Mp4Error error);
  void Log(Mp4LogType type, const std::string& text) const;

 private:
  void PutVideoFrame(const PicRegion& picture);
  void StartWriter(int64_t time_ms);
  void PostWriteStep(int64_t delay_ms);
  void WriteStep(uint64_t file_number);
  void WriteQueuedFrames();
  void OnError(uint64_t file_number, Mp4Error error);
  Mp4StatusInfo FinishFile(int code);
  void RemoveFrameTap();
  bool HasDiskSpace(const std::string& path) const;

  const Mp4Callbacks callbacks_;
  const Mp4Environment environment_;
  AudioSourceMixer mixer_;
  std::atomic<bool> open_ = false;
  std::atomic<bool> mixes_call_audio_ = false;
  // Changes at every close, so that tasks posted for an earlier file do nothing.
  std::atomic<uint64_t> file_number_ = 0;

  // Held for a whole writer step, and taken before `input_mutex_`.
  std::mutex file_mutex_;
  std::unique_ptr<Mp4Writer> writer_;

  std::mutex input_mutex_;
  std::string path_;  // changed under both locks
  bool accepting_ = false;
  std::optional<int64_t> start_ms_;  // set once per file, before the first step is posted
  std::vector<Mp4VideoFrame> frames_;
  std::function<void()> frame_tap_remover_;
};

// Null for an unknown type.
std::unique_ptr<Mp4v2Maker> CreateMp4Maker(MP4RecordType type, Mp4Callbacks callbacks,
                                           Mp4Environment environment = {});

}  // namespace plax
