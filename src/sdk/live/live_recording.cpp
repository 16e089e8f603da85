#include "sdk/live/live_recording.h"

#include "base/sdk_log.h"

namespace plax_livestream {
namespace {

// Thread ids 30 to 34 belong to the recorders of the five sessions.
constexpr int kWriterThreadBase = 29;

}  // namespace

LiveRecording::LiveRecording(std::string session_id, int log_index)
    : session_id_(std::move(session_id)),
      log_index_(log_index),
      writer_thread_(kWriterThreadBase + log_index, "time video") {}

LiveRecording::~LiveRecording() {
  Close(0, nullptr, nullptr);
  writer_thread_.Stop();
}

bool LiveRecording::Start(const std::string& path, PLAXLsRecordCallback callback,
                          const void* user_data, FailureCallback on_failure) {
  const auto answer = [&](bool result, int code) {
    if (callback) callback(session_id_.c_str(), result, code, path.c_str(), 0, "", user_data);
  };
  std::lock_guard lock(mutex_);
  if (recorder_) {
    // The recording under way goes on; no file is named for the refusal.
    if (callback) {
      callback(session_id_.c_str(), false, PLAX_RECORD_ALREADY_RUNNING, "", 0, "", user_data);
    }
    return false;
  }
  writer_thread_.StartWithLoop();
  plax::Mp4Callbacks callbacks;
  const std::string id = session_id_;
  callbacks.on_status = [id, callback, user_data](const plax::Mp4StatusInfo& info) {
    if (callback)
      callback(id.c_str(), true, info.code, info.file.c_str(), info.time, "", user_data);
  };
  callbacks.on_close = [id](const plax::Mp4StatusInfo& info, const plax::Mp4ResultCallback& result,
                            const void* close_user_data) {
    if (result) result(true, info.code, info.file.c_str(), info.time, "", close_user_data);
  };
  callbacks.on_error = std::move(on_failure);
  callbacks.on_log = [id, log_index = log_index_](plax::Mp4LogType type, const std::string& text) {
    const plax::LogLine line(plax::kLogSlotLive + log_index, type == plax::Mp4LogType::kError
                                                                 ? plax::SdkLogLevel::kError
                                                                 : plax::SdkLogLevel::kInfo);
    if (line.enabled()) line.Printf("info:%s session_id:%s", text.c_str(), id.c_str());
  };
  plax::Mp4Environment environment;
  environment.post_writer = plax::Mp4Environment::OnThread(kWriterThreadBase + log_index_);
  environment.post_error = environment.post_writer;
  std::unique_ptr<plax::Mp4v2Maker> recorder =
      plax::CreateMp4Maker(plax::MP4RecordType::kH264, std::move(callbacks), environment);
  if (!recorder || !recorder->CreateFile(path)) {
    answer(false, PLAX_RECORD_CANNOT_CREATE);
    return false;
  }
  video_input_ = recorder->GetVideoFrameCallback();
  recorder_ = std::move(recorder);
  started_by_ = callback;
  started_user_data_ = user_data;
  answer(true, PLAX_RECORD_STARTED);
  return true;
}

void LiveRecording::Stop(PLAXLsRecordCallback callback, const void* user_data) {
  bool running = false;
  {
    std::lock_guard lock(mutex_);
    running = recorder_ != nullptr;
  }
  if (!running) {
    if (callback) callback(session_id_.c_str(), false, PLAX_RECORD_NOT_FOUND, "", 0, "", user_data);
    return;
  }
  Close(PLAX_RECORD_CLOSED, callback, user_data);
}

void LiveRecording::CloseAfterFailure(int code) {
  PLAXLsRecordCallback started_by = nullptr;
  const void* started_user_data = nullptr;
  {
    std::lock_guard lock(mutex_);
    started_by = started_by_;
    started_user_data = started_user_data_;
  }
  Close(code, started_by, started_user_data);
}

void LiveRecording::Close(int code, PLAXLsRecordCallback callback, const void* user_data) {
  std::unique_ptr<plax::Mp4v2Maker> recorder;
  {
    std::lock_guard lock(mutex_);
    recorder = std::move(recorder_);
    video_input_ = nullptr;
    started_by_ = nullptr;
  }
  if (!recorder) return;
  const std::string id = session_id_;
  plax::Mp4ResultCallback result;
  if (callback) {
    result = [id, callback](bool ok, int closed_code, const char* file, int64_t time,
                            const char* json, const void* close_user_data) {
      callback(id.c_str(), ok, closed_code, file, time, json, close_user_data);
    };
  }
  recorder->Close(code, user_data, result);
}

plax::Mp4FrameCallback LiveRecording::video_input() const {
  std::lock_guard lock(mutex_);
  return video_input_;
}

}  // namespace plax_livestream
