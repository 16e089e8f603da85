// The MP4 recording of one live session: what the session sends, H.264 as it leaves the encoder,
// written on a thread of its own.
//
// Threads: the live thread starts and ends a recording; the media thread takes the encoder's
// pictures through `video_input`. The file's reports come on the writer's thread.
#pragma once

#include <plax/live.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/thread/framework_thread.h"
#include "media/record/mp4_maker.h"

namespace plax_livestream {

class LiveRecording {
 public:
  // A failure of the writer, with its code. The owner is expected to call `CloseAfterFailure`.
  using FailureCallback = std::function<void(int code)>;

  // `log_index` is the session's; it picks the log and the writer thread.
  LiveRecording(std::string session_id, int log_index);
  // Ends a recording under way without a report.
  ~LiveRecording();
  LiveRecording(const LiveRecording&) = delete;
  LiveRecording& operator=(const LiveRecording&) = delete;

  // Answers through `callback`: started, or refused when a recording runs already or the file
  // cannot be made; the file's later reports follow. True when a file was started.
  bool Start(const std::string& path, PLAXLsRecordCallback callback, const void* user_data,
             FailureCallback on_failure);
  // Answers PLAX_RECORD_NOT_FOUND when nothing is recorded, else once the file is closed.
  void Stop(PLAXLsRecordCallback callback, const void* user_data);
  // Ends a recording under way, if any, and tells `callback` when the file is closed.
  void Close(int code, PLAXLsRecordCallback callback, const void* user_data);
  // Ends the recording with the writer's code and tells whoever started it.
  void CloseAfterFailure(int code);

  // Where the encoder's pictures go; empty while nothing is recorded. Any thread.
  plax::Mp4FrameCallback video_input() const;

 private:
  const std::string session_id_;
  const int log_index_;
  plax::WorkThread writer_thread_;

  mutable std::mutex mutex_;  // Guards the four below.
  std::unique_ptr<plax::Mp4v2Maker> recorder_;
  plax::Mp4FrameCallback video_input_;
  PLAXLsRecordCallback started_by_ = nullptr;
  const void* started_user_data_ = nullptr;
};

}  // namespace plax_livestream
