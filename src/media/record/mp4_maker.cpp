/*
 * Carries a recording from its first input to its close. Input threads queue pictures in `frames_`
 * and audio in `mixer_`; a chain of writer steps, each posting the next, encodes the pictures and
 * passes them to `writer_`. The first accepted input fixes `start_ms_` and posts the first step. A
 * failure shuts the input and is posted to the owner, but the file stays open until `Close` drains
 * the queue and completes it.
 */
#include "media/record/mp4_maker.h"

#include <utility>

#include "base/clock.h"
#include "base/time_util.h"
#include "media/record/mp4_writer.h"

namespace plax {
namespace {

constexpr double kMinFreeSpaceMib = 10;

}  // namespace

Mp4v2Maker::Mp4v2Maker(Mp4Callbacks callbacks, Mp4Environment environment)
    : callbacks_(std::move(callbacks)), environment_(std::move(environment)) {}

Mp4v2Maker::~Mp4v2Maker() {
  Log(Mp4LogType::kInfo, "base ~Mp4  dispose");
}

void Mp4v2Maker::Clear() {
  // Posted steps, errors and frame callbacks are cut off first; `Close` then does the remaining
  // writing on this thread.
  RevokeWeakCallbacks();
  if (open_) Close(0);
  // Has an effect only if no file was open, since `Close` takes the remover out itself.
  RemoveFrameTap();
  Log(Mp4LogType::kInfo, "mp4v2 maker clear");
}

bool Mp4v2Maker::CreateFile(const std::string& path) {
  const auto refuse = [this](const std::string& reason) {
    Log(Mp4LogType::kError, reason);
    return false;
  };
  if (path.empty()) return refuse("mp4 file name is empty !");
  std::lock_guard file_lock(file_mutex_);
  if (writer_) return refuse("mp4 file object is not null !");
  if (!HasDiskSpace(path)) return refuse("MP4Create fialed, no space, " + path);
  // An empty task tests whether the writer thread takes work, before anything is created on disk.
  if (!environment_.post_writer([] {}, 0)) return refuse("MP4Create fialed, no thread, " + path);
  auto file = Mp4File::Create(path, std::bind_front(&Mp4v2Maker::Log, this));
  if (!file) return refuse("MP4Create fialed, " + path);

  writer_ = std::make_unique<Mp4Writer>(std::move(file), mixer_,
                                        [this, path] { return HasDiskSpace(path); });
  // Input opens last. Until then nothing reaches the mixer, which the writer's constructor has
  // just cleared.
  std::lock_guard input_lock(input_mutex_);
  path_ = path;
  accepting_ = true;
  open_ = true;
  return true;
}

bool Mp4v2Maker::HasDiskSpace(const std::string& path) const {
  return environment_.free_space_mib(path) >= kMinFreeSpaceMib;
}

Mp4FrameCallback Mp4v2Maker::GetVideoFrameCallback() {
  return MakeWeakClosure([this](const PicRegion& picture, MP4RecordType type) {
    if (type == GetRecordType()) PutVideoFrame(picture);
  });
}

// A picture stands in the file at the time it comes here, on the clock that paces the audio:
// neither the source's time stamps, which follow other clocks, nor the time that the writer takes
// it, which follows the writer's steps.
void Mp4v2Maker::PutVideoFrame(const PicRegion& picture) {
  std::lock_guard lock(input_mutex_);
  if (!accepting_) return;
  // Read before `AcceptPicture`, so that the time spent on copying or scaling does not shift the
  // picture.
  const int64_t arrival_ms = now_ms();
  std::optional<Mp4VideoFrame> frame = AcceptPicture(picture);
  if (!frame) return;
  frame->timestamp_ms = arrival_ms;
  frames_.push_back(std::move(*frame));
  StartWriter(arrival_ms);
}

void Mp4v2Maker::PushAudioData(int source_id, PcmView pcm, int rate_hz, bool mute) {
  std::lock_guard lock(input_mutex_);
  if (!accepting_ || pcm.empty()) return;
  if (!mute) mixer_.PushData(source_id, pcm, rate_hz, 1);
  StartWriter(now_ms());
}

void Mp4v2Maker::StartWriter(int64_t time_ms) {
  if (start_ms_) return;
  start_ms_ = time_ms;
  PostWriteStep(0);
  if (callbacks_.on_status) callbacks_.on_status({path_, time_ms_ftime(), kMp4WritingStarted});
}

// Under `input_mutex_`. Without a writer the queue would grow for ever.
void Mp4v2Maker::PostWriteStep(int64_t delay_ms) {
  auto step = MakeWeakCallback(&Mp4v2Maker::WriteStep, this, file_number_.load());
  if (environment_.post_writer(std::move(step), delay_ms)) return;
  accepting_ = false;
  PostError(Mp4Error::kTooSlow);
}

void Mp4v2Maker::WriteStep(uint64_t file_number) {
  std::lock_guard file_lock(file_mutex_);
  // `FinishFile` changes the number and drops the writer under this same lock, so a match means
  // that `writer_` and `start_ms_` are set.
  if (file_number != file_number_) return;
  WriteQueuedFrames();
  const int64_t delay_ms = writer_->Step(now_ms() - *start_ms_);

  std::lock_guard input_lock(input_mutex_);
  // A late writer gets a delay of 0 and catches up. At 500 ms with audio written to 210, the step
  // writes up to 280; less the 210 ms of mixer latency that is still 10 ms behind, so the next
  // step follows at once.
  if (writer_->error() == Mp4Error::kNone) return PostWriteStep(delay_ms);
  accepting_ = false;
  frames_.clear();
  PostError(writer_->error());
}

void Mp4v2Maker::WriteQueuedFrames() {
  std::vector<Mp4VideoFrame> frames;
  {
    // Held for the swap alone, so that input threads do not wait for the encoding.
    std::lock_guard lock(input_mutex_);
    frames.swap(frames_);
  }
  for (Mp4VideoFrame& frame : frames) {
    if (!EncodeFrame(frame)) continue;
    // The encoder has seen the arrival time; the file counts from the start. With a start at 5000,
    // a picture that came at 5040 stands at 40.
    frame.timestamp_ms -= *start_ms_;
    writer_->WriteVideo(frame);
  }
}

void Mp4v2Maker::PostError(Mp4Error error) {
  // Callers hold `input_mutex_`, which a close from within `on_error` would need, so the owner is
  // told from a posted task.
  environment_.post_error(MakeWeakCallback(&Mp4v2Maker::OnError, this, file_number_.load(), error),
                          0);
}

void Mp4v2Maker::OnError(uint64_t file_number, Mp4Error error) {
  if (file_number != file_number_) return;
  const int code = static_cast<int>(error);
  Log(Mp4LogType::kError, "mp4v2 maker error! code:" + std::to_string(code));
  // A copy, since the owner may destroy the recorder from within.
  if (const auto on_error = callbacks_.on_error) on_error(code);
}

int64_t Mp4v2Maker::Close(int code, const void* user_data, const Mp4ResultCallback& result) {
  const Mp4StatusInfo status = FinishFile(code);
  RemoveFrameTap();
  if (const auto on_close = callbacks_.on_close) on_close(status, result, user_data);
  return status.time;
}

Mp4StatusInfo Mp4v2Maker::FinishFile(int code) {
  std::lock_guard file_lock(file_mutex_);
  mixes_call_audio_ = false;
  if (!writer_) return {.code = code};

  Mp4StatusInfo status{.code = code};
  {
    std::lock_guard input_lock(input_mutex_);
    // Input shuts before the queue is drained, so no frame can slip in behind the last drain.
    accepting_ = false;
    status.file = std::exchange(path_, {});
  }
  WriteQueuedFrames();
  status.time = writer_->Finish(start_ms_ ? now_ms() - *start_ms_ : 0);
  if (code == 0) status.code = static_cast<int>(writer_->error());
  Log(Mp4LogType::kInfo, "durantion " + std::to_string(status.time) + ", file:" + status.file);

  writer_.reset();
  // Needs no `input_mutex_`: input threads read it only while `accepting_` is true.
  start_ms_.reset();
  ++file_number_;
  open_ = false;
  Reset();
  return status;
}

void Mp4v2Maker::SetFrameTapRemover(std::function<void()> remover) {
  std::lock_guard lock(input_mutex_);
  frame_tap_remover_ = std::move(remover);
}

void Mp4v2Maker::RemoveFrameTap() {
  // The remover runs after the unlock: it may wait for a frame callback that is itself waiting for
  // this mutex.
  std::unique_lock lock(input_mutex_);
  const auto remover = std::exchange(frame_tap_remover_, nullptr);
  lock.unlock();
  if (remover) remover();
}

void Mp4v2Maker::Log(Mp4LogType type, const std::string& text) const {
  if (callbacks_.on_log) callbacks_.on_log(type, text);
}

}  // namespace plax
