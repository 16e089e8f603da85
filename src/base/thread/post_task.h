// Posting to the SDK layer's work threads by number. Any thread may post, and posting never waits.
#pragma once

#include <memory>

#include "base/thread/message_loop.h"
#include "base/thread/thread_id.h"
#include "base/time_util.h"
#include "base/weak_callback.h"

namespace ubrik {

// The process-wide registry from number to running message loop.
class ThreadMap {
 public:
  // Registers the calling thread. False for a negative number, a thread without a message loop or
  // with another number, or a number that another thread holds. Registrations are counted.
  static bool RegisterThread(int identifier);
  static bool UnregisterThread();

  // Null when no thread holds the number.
  static std::shared_ptr<MessageLoopProxy> GetMessageLoopProxy(int identifier);
  // The calling thread's number, or -1.
  static int CurrentIdentifier();
};

// False, and the task is dropped, when no thread holds the number.
bool PostTask(int identifier, Closure task);
bool PostDelayedTask(int identifier, Closure task, TimeDelta delay);

inline constexpr int kRepeatForever = -1;

// Runs `task` on the calling thread `times` times, each one `delay` after the end of the last, or
// until its owner is gone. False on a thread without a message loop.
bool PostRepeatedTask(const WeakCallback<Closure>& task, TimeDelta delay, int times);

}  // namespace ubrik
