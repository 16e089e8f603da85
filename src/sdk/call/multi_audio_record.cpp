#include "sdk/call/multi_audio_record.h"

#include <fcntl.h>
#include <plax/types.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "base/sdk_log.h"
#include "base/thread/post_task.h"
#include "base/time_util.h"

namespace plax {
namespace {

constexpr int64_t kDiskCheckIntervalMs = 10'000;
constexpr size_t kChunkSamples = MultiAudioRecord::kRateHz * MultiAudioRecord::kChunkMs / 1000;

}  // namespace

std::optional<double> FreeSpaceOfFileSystem(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<double>(info.f_bavail) * static_cast<double>(info.f_frsize) / (1024 * 1024);
}

MultiAudioRecord::MultiAudioRecord(Handler handler, FreeSpace free_space, int tick_thread)
    : handler_(std::move(handler)),
      free_space_(free_space ? std::move(free_space) : FreeSpace(FreeSpaceOfFileSystem)),
      tick_thread_(tick_thread) {}

MultiAudioRecord::~MultiAudioRecord() {
  log_info("~MultiAudioRecord");
  if (fd_ >= 0) ::close(fd_);
}

bool MultiAudioRecord::OpenFile(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    log_error("start audio record, open file fail:({0}) {1}", errno, path);
    return false;
  }
  fd_ = fd;
  path_ = path;
  return true;
}

bool MultiAudioRecord::Start() {
  {
    std::lock_guard lock(mutex_);
    if (fd_ < 0 || recording_) return false;
    recording_ = true;
    start_ms_ = 0;
    next_chunk_ms_ = 0;
    last_disk_check_ms_ = 0;
  }
  return ScheduleTick();
}

bool MultiAudioRecord::IsRecording() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

void MultiAudioRecord::PushData(int source_id, PcmView pcm, int rate_hz) {
  mixer_.PushData(source_id, pcm, rate_hz, 1);
}

bool MultiAudioRecord::ScheduleTick() {
  return ubrik::PostDelayedTask(
      tick_thread_,
      [weak = weak_from_this()] {
        // Strong for the whole tick: the handler may drop the last other reference.
        if (const auto self = weak.lock()) self->OnTick(time_ms_ftime());
      },
      std::chrono::milliseconds(kChunkMs));
}

void MultiAudioRecord::OnTick(int64_t now_ms) {
  std::optional<int> stop_code;
  std::optional<int64_t> started_at;
  std::string file;
  {
    std::lock_guard lock(mutex_);
    if (!recording_) return;
    if (now_ms - last_disk_check_ms_ > kDiskCheckIntervalMs) {
      last_disk_check_ms_ = now_ms;
      const std::optional<double> free_mib = free_space_(path_);
      // A query that fails says nothing about the disk.
      if (free_mib && *free_mib < kMinFreeMib) {
        recording_ = false;
        stop_code = PLAX_RECORD_DISK_FULL;
      }
    }
    if (!stop_code) {
      if (next_chunk_ms_ < now_ms - 1000 || next_chunk_ms_ > now_ms + 1000) {
        next_chunk_ms_ = now_ms - kChunkMs;
      }
      while (next_chunk_ms_ + kChunkMs <= now_ms) {
        Pcm pcm = mixer_.GetMixedData(kChunkMs / 10, kRateHz, false);
        if (start_ms_ != 0) pcm.resize(kChunkSamples, 0);
        if (!pcm.empty() && encoder_.Init(kRateHz)) {
          bool written = false;
          for (const Bytes& frame : encoder_.Encode(pcm)) {
            if (!WriteData(frame)) {
              // What follows would not be where its time says; the file ends here instead.
              write_failed_ = true;
              break;
            }
            written = true;
          }
          if (write_failed_) {
            recording_ = false;
            stop_code = PLAX_RECORD_DISK_FULL;
            break;
          }
          if (written && start_ms_ == 0) {
            start_ms_ = next_chunk_ms_;
            started_at = start_ms_;
            file = path_;
          }
        }
        next_chunk_ms_ += kChunkMs;
      }
    }
  }
  if (started_at && handler_.on_started) handler_.on_started(file, *started_at);
  if (stop_code) {
    if (handler_.on_stop_needed) handler_.on_stop_needed(*stop_code);
    return;
  }
  ScheduleTick();
}

bool MultiAudioRecord::WriteData(ByteView bytes) {
  if (bytes.empty() || fd_ < 0) return false;
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A frame cut short would be taken for the head of the next one.
      if (done > 0 && end >= 0) static_cast<void>(::ftruncate(fd_, end));
      return false;
    }
    done += static_cast<size_t>(written);
  }
  return true;
}

std::optional<MultiAudioRecord::Result> MultiAudioRecord::Stop() {
  std::lock_guard lock(mutex_);
  recording_ = false;
  if (fd_ < 0) return std::nullopt;
  if (!std::exchange(write_failed_, false)) {
    for (const Bytes& frame : encoder_.Flush()) {
      if (!WriteData(frame)) break;
    }
  }
  encoder_.Close();
  ::close(fd_);
  fd_ = -1;
  Result result{path_, 0};
  // The end is where the next chunk would have begun.
  if (start_ms_ > 0 && next_chunk_ms_ > start_ms_) result.duration_ms = next_chunk_ms_ - start_ms_;
  mixer_.Clear();
  return result;
}

}  // namespace plax
