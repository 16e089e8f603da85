// Pumps that interleave a loop's tasks with the entries of a second queue, which also carries their
// wake-ups. At most one wake-up is in that queue at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "base/thread/message_pump.h"

namespace ubrik {

class QueueMessagePump : public MessagePump {
 public:
  void WakeUp() override;
  // Entries not yet handled, a wake-up included.
  size_t queued() const;

 protected:
  void Enqueue(std::function<void()> handler);
  bool PollEvent() override;
  void WaitForWork(std::optional<TickTime> deadline) override;

 private:
  mutable std::mutex mutex_;
  std::condition_variable not_empty_;
  std::deque<std::function<void()>> entries_;
  std::atomic<bool> wake_outstanding_ = false;
};

// For a thread that also serves user-interface messages. Any thread may post.
class UIMessagePump final : public QueueMessagePump {
 public:
  void PostMessage(std::function<void()> handler) { Enqueue(std::move(handler)); }
  // Ends the innermost run when its turn comes, and stays queued so that enclosing runs end too.
  void PostQuitMessage();

 private:
  void WaitForWork(std::optional<TickTime> deadline) override;
};

// For a thread that also serves the completions of asynchronous I/O. Any thread may post.
class IOMessagePump final : public QueueMessagePump {
 public:
  void PostCompletion(std::function<void()> handler) { Enqueue(std::move(handler)); }
};

}  // namespace ubrik
