// Where an MP4 recorder runs its work, and how it learns of the disk's free space.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "base/file_util.h"
#include "base/thread/post_task.h"

namespace plax {

struct Mp4Environment {
  // Runs a task later, never inside the call; false when it cannot.
  using Post = std::function<bool(std::function<void()> task, int64_t delay_ms)>;

  static Post OnThread(int thread) {
    return [thread](std::function<void()> task, int64_t delay_ms) {
      return ubrik::PostDelayedTask(thread, std::move(task),
                                    ubrik::TimeDelta::FromMilliseconds(delay_ms));
    };
  }

  // The defaults are the threads of the call part. A live session names threads of its own.
  Post post_writer = OnThread(thread_id::kMp4);
  Post post_error = OnThread(thread_id::kVoipClient);
  std::function<double(const std::filesystem::path&)> free_space_mib = ubrik::GetDiskFreeSpace;
};

}  // namespace plax
