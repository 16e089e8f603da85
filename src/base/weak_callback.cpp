#include "base/weak_callback.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace ubrik {

struct WeakFlagState {
  bool admits(uint64_t flag_generation) const { return !revoked && flag_generation == generation; }

  std::mutex mutex;
  std::condition_variable call_ended;
  std::vector<std::thread::id> callers;  // One entry for each call in progress.
  uint64_t generation = 0;
  bool handed_out = false;
  bool revoked = false;
};

WeakFlag::Use::Use(const WeakFlag& flag) {
  if (!flag.state_) return;
  const std::lock_guard lock(flag.state_->mutex);
  if (!flag.state_->admits(flag.generation_)) return;
  flag.state_->callers.push_back(std::this_thread::get_id());
  state_ = flag.state_;
}

WeakFlag::Use::~Use() {
  if (!state_) return;
  const std::lock_guard lock(state_->mutex);
  state_->callers.erase(std::ranges::find(state_->callers, std::this_thread::get_id()));
  if (state_->revoked) state_->call_ended.notify_all();
}

WeakFlag::Use::operator bool() const {
  return state_ != nullptr;
}

bool WeakFlag::expired() const {
  if (!state_) return true;
  const std::lock_guard lock(state_->mutex);
  return !state_->admits(generation_);
}

SupportWeakCallback::SupportWeakCallback() : state_(std::make_shared<WeakFlagState>()) {}

SupportWeakCallback::~SupportWeakCallback() {
  RevokeWeakCallbacks();
}

WeakFlag SupportWeakCallback::GetWeakFlag() const {
  const std::lock_guard lock(state_->mutex);
  state_->handed_out = true;
  WeakFlag flag;
  flag.state_ = state_;
  flag.generation_ = state_->generation;
  return flag;
}

void SupportWeakCallback::RevokeWeakCallbacks() {
  std::unique_lock lock(state_->mutex);
  state_->revoked = true;
  state_->call_ended.wait(lock, [this] {
    return std::ranges::all_of(state_->callers,
                               [](std::thread::id id) { return id == std::this_thread::get_id(); });
  });
}

void SupportWeakCallback::CancelWeakCallbacks() {
  const std::lock_guard lock(state_->mutex);
  ++state_->generation;
  state_->handed_out = false;
}

bool SupportWeakCallback::HasWeakCallbacks() const {
  const std::lock_guard lock(state_->mutex);
  return state_->handed_out;
}

}  // namespace ubrik
