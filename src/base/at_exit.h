#pragma once

#include <functional>
#include <vector>

namespace ubrik {

// Collects clean-up closures and runs them, newest first, when it is destroyed. The library
// start-up creates one and the last clean-up destroys it; a test may put one on its stack for fresh
// singletons. Managers nest, and the newest is the current one. Thread-safe.
class AtExitManager {
 public:
  AtExitManager();
  ~AtExitManager();
  AtExitManager(const AtExitManager&) = delete;
  AtExitManager& operator=(const AtExitManager&) = delete;

  // Without a current manager the closure is dropped.
  static void RegisterCallback(std::function<void()> callback);

  // Runs and removes the current manager's closures, also those registered meanwhile. No lock is
  // held while one runs, so it may join a thread that is creating a singleton.
  static void ProcessCallbacksNow();

 private:
  std::vector<std::function<void()>> callbacks_;
  AtExitManager* previous_;
};

}  // namespace ubrik
