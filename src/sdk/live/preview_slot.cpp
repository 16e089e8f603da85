/*
 * Hands composed pictures to one replaceable callback without holding the lock while it runs.
 * Deliver copies the callback under the lock and counts its thread in; Set swaps the callback,
 * then waits until no other thread is counted.
 */
#include "sdk/live/preview_slot.h"

#include "sdk/live/video_composer.h"

namespace plax_livestream {

void PreviewSlot::Set(PLAXLsPreviewCallback callback, const void* user_data) {
  std::unique_lock lock(mutex_);
  callback_ = callback;
  user_data_ = user_data;
  // A callback that sets the preview waits for nobody: two sessions' callbacks doing so at once
  // would otherwise wait for each other.
  if (delivering_.contains(std::this_thread::get_id())) return;
  idle_.wait(lock, [this] { return !OthersDelivering(); });
}

bool PreviewSlot::OthersDelivering() const {
  const auto self = std::this_thread::get_id();
  for (const auto& [thread, depth] : delivering_) {
    if (thread != self) return true;
  }
  return false;
}

void PreviewSlot::Deliver(const std::string& session_id, const I420Picture& picture) {
  PLAXLsPreviewCallback callback = nullptr;
  const void* user_data = nullptr;
  const auto self = std::this_thread::get_id();
  {
    std::lock_guard lock(mutex_);
    if (!callback_) return;
    callback = callback_;
    user_data = user_data_;
    ++delivering_[self];
  }
  callback(0, session_id.c_str(), reinterpret_cast<const char*>(picture.data.data()),
           static_cast<uint32_t>(picture.data.size()), static_cast<uint32_t>(picture.width),
           static_cast<uint32_t>(picture.height), "", user_data);
  {
    std::lock_guard lock(mutex_);
    // A callback that delivers again on its own thread brings its depth to 2. The entry goes when
    // the outermost delivery ends, since OthersDelivering looks at which threads are listed, not
    // at their depth.
    if (--delivering_[self] == 0) delivering_.erase(self);
  }
  idle_.notify_all();
}

}  // namespace plax_livestream
