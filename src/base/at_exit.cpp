#include "base/at_exit.h"

#include <mutex>
#include <utility>

namespace ubrik {
namespace {

constinit std::mutex g_mutex;  // Guards g_current and the closures of every manager.
constinit AtExitManager* g_current = nullptr;

}  // namespace

AtExitManager::AtExitManager() {
  const std::lock_guard lock(g_mutex);
  previous_ = std::exchange(g_current, this);
}

AtExitManager::~AtExitManager() {
  for (;;) {
    ProcessCallbacksNow();
    const std::lock_guard lock(g_mutex);
    if (g_current->callbacks_.empty()) {
      g_current = previous_;
      return;
    }
  }
}

void AtExitManager::RegisterCallback(std::function<void()> callback) {
  const std::lock_guard lock(g_mutex);
  if (g_current) g_current->callbacks_.push_back(std::move(callback));
}

void AtExitManager::ProcessCallbacksNow() {
  for (;;) {
    std::unique_lock lock(g_mutex);
    if (!g_current || g_current->callbacks_.empty()) return;
    const std::function<void()> callback = std::move(g_current->callbacks_.back());
    g_current->callbacks_.pop_back();
    lock.unlock();
    callback();
  }
}

}  // namespace ubrik
