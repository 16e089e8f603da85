// The application's one preview callback, shared by the sessions that deliver composed pictures.
//
// Thread-safe. The callback runs outside the lock, so it may replace itself. Once Set() returns,
// the callback it replaced runs on no other thread; only a delivery further up the calling
// thread's own stack, which is the one that called Set(), may still finish.
#pragma once

#include <plax/live.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace plax_livestream {

struct I420Picture;

class PreviewSlot {
 public:
  void Set(PLAXLsPreviewCallback callback, const void* user_data);
  void Deliver(const std::string& session_id, const I420Picture& picture);

 private:
  // True while a thread other than the caller's is inside a callback.
  bool OthersDelivering() const;

  std::mutex mutex_;  // Guards all below.
  std::condition_variable idle_;
  PLAXLsPreviewCallback callback_ = nullptr;
  const void* user_data_ = nullptr;
  std::map<std::thread::id, int> delivering_;  // Threads inside the callback, and how deep.
};

}  // namespace plax_livestream
