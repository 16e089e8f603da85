// What keeps the application's requests from piling up on a library thread. A host that asks faster
// than the thread carries requests out would otherwise grow the thread's queue without end, and
// hold up the clean-up that queues behind it. Thread-safe.
//
// Requests with an answer wait within a RequestBudget; one more is refused and answered at once,
// and those that still wait when their thread stops are answered as refused. Changes without an
// answer coalesce: a newer value replaces the one that waits, in LatestChange for a single setting
// and in WaitingChanges for one setting per key. A task that reads the state when it runs is sent
// once in OneWaiting.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace plax {

// Far more than a host asks for in a moment, and few enough that what queues behind them, a start,
// a stop or the clean-up, is held up for milliseconds only.
inline constexpr int kMaxWaitingRequests = 256;

// Counts the requests that wait for their thread, up to a limit. While the thread stops, the budget
// is closed: the requests that still wait are answered as refused when their turn comes, instead of
// being carried out, so that a stop is not held up by a backlog of slow starts.
class RequestBudget {
  struct Shared {
    std::atomic<int> waiting = 0;
    std::atomic<bool> closed = false;
  };

 public:
  class Ticket {
   public:
    explicit Ticket(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    ~Ticket() { --shared_->waiting; }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

    // Read on the request's thread, when its turn comes.
    bool refused() const { return shared_->closed; }

   private:
    const std::shared_ptr<Shared> shared_;
  };

  explicit RequestBudget(int limit = kMaxWaitingRequests) : limit_(limit) {}

  // Counts one more waiting request for as long as the ticket lives, which the task that carries
  // the request holds, whether it runs or is dropped; null when `limit` wait already, or while the
  // budget is closed. The ticket may outlive the budget.
  std::shared_ptr<Ticket> TryTake() {
    if (shared_->closed) return nullptr;
    if (shared_->waiting.fetch_add(1) >= limit_) {
      --shared_->waiting;
      return nullptr;
    }
    return std::make_shared<Ticket>(shared_);
  }

  // Within the budget, hands `post` a task for the request's thread that carries out `request`,
  // or runs `refuse` in its place once the budget is closed; either answers the caller there.
  // False, with nothing posted, when refused at once: the caller answers then. A task that `post`
  // cannot deliver is dropped unanswered, as every post to a thread that does not run.
  template <typename Post, typename Request, typename Refuse>
  bool Send(Post&& post, Request request, Refuse refuse) {
    std::shared_ptr<Ticket> ticket = TryTake();
    if (!ticket) return false;
    post([ticket = std::move(ticket), request = std::move(request),
          refuse = std::move(refuse)]() mutable {
      if (ticket->refused()) {
        refuse();
      } else {
        request();
      }
    });
    return true;
  }

  // Before the thread stops; Reopen() once it has.
  void Close() { shared_->closed = true; }
  void Reopen() { shared_->closed = false; }

  int waiting() const { return shared_->waiting; }

 private:
  const int limit_;
  const std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// A task that reads what it needs when it runs, such as a timer that follows whether a callback is
// set: while one waits for its thread, asking again adds nothing.
class OneWaiting {
  // Held by the task that was sent. Its thread takes it before the task reads; a task that is
  // dropped unrun, because its thread ended after taking it in or never took it, lets go when it
  // goes, so that the next ask sends again. It may outlive the OneWaiting.
  class Mark {
   public:
    explicit Mark(std::shared_ptr<std::atomic<bool>> waiting) : waiting_(std::move(waiting)) {}
    ~Mark() { Take(); }
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;
    void Take() {
      if (!std::exchange(taken_, true)) *waiting_ = false;
    }

   private:
    const std::shared_ptr<std::atomic<bool>> waiting_;
    bool taken_ = false;
  };

 public:
  // Unless one waits, hands `post` a task that runs `task` on its thread. What `post` returns is
  // not needed: a task that it drops lets go of the mark as it goes.
  template <typename Post, typename Task>
  void Send(Post&& post, Task task) {
    if (!Offer()) return;
    post([mark = std::make_shared<Mark>(waiting_), task = std::move(task)]() mutable {
      mark->Take();
      task();
    });
  }

  // True when none waits, and the caller must send one.
  bool Offer() { return !waiting_->exchange(true); }
  // On the thread, before the task reads: an Offer after this sends again. Also when the task is
  // not sent after all.
  void Take() { *waiting_ = false; }

 private:
  const std::shared_ptr<std::atomic<bool>> waiting_ = std::make_shared<std::atomic<bool>>(false);
};

// A setting of which only the latest value counts. While one change waits for its thread, a newer
// one only replaces the value, so at most one waits.
template <typename T>
class LatestChange {
 public:
  // Keeps `value`; true when no change waits, and the caller must send one to its thread.
  bool Offer(T value) {
    value_ = value;
    return waiting_.Offer();
  }
  // On the thread of the change: the value to apply. An Offer that comes after it sends again.
  T Take() {
    waiting_.Take();
    return value_;
  }

 private:
  std::atomic<T> value_{};
  OneWaiting waiting_;
};

// Changes without an answer, one setting per key (a device, a session), of which only the latest
// value counts. While the change of a key waits for its thread, a newer one only replaces its
// value. Separate() ends that for a key, once something else for it was sent after the waiting
// change, so that the next change goes out behind it instead of being carried out before it.
//
// At most `max_keys` keys have a change waiting; a change of one more key is refused.
template <typename Key, typename Value>
class WaitingChanges {
 public:
  // What the task of a sent change holds, to Take() its value.
  class Slot {
   public:
    explicit Slot(Value value) : value_(std::move(value)) {}

   private:
    friend class WaitingChanges;
    Value value_;  // Guarded by the owner's mutex.
  };

  enum class Outcome {
    kSend,     // The caller must send a task with the slot.
    kMerged,   // The waiting change carries the new value.
    kRefused,  // Too many keys wait.
  };

  explicit WaitingChanges(size_t max_keys = kMaxWaitingRequests) : max_keys_(max_keys) {}

  // `slot` is set with kSend.
  Outcome Offer(const Key& key, Value value, std::shared_ptr<Slot>& slot) {
    const std::lock_guard lock(mutex_);
    if (const auto found = open_.find(key); found != open_.end()) {
      // The replaced value leaves with `value`, after the lock: a value such as a call that was
      // never started may run code of its own as it goes.
      std::swap(found->second->value_, value);
      return Outcome::kMerged;
    }
    if (open_.size() >= max_keys_) return Outcome::kRefused;
    slot = std::make_shared<Slot>(std::move(value));
    open_.emplace(key, slot);
    return Outcome::kSend;
  }

  // On the thread of the change: the value to carry out. A later change of the key is sent anew.
  // Also when the task is not sent after all.
  Value Take(const Key& key, const std::shared_ptr<Slot>& slot) {
    const std::lock_guard lock(mutex_);
    if (const auto found = open_.find(key); found != open_.end() && found->second == slot) {
      open_.erase(found);
    }
    return slot->value_;
  }

  // Offers the change, and when it must go out, hands `post` a task that runs `apply` with the
  // latest value; `post` returns false when the thread does not run. False when refused. The tasks
  // refer to this object, which must outlive them.
  template <typename Post, typename Apply>
  bool Send(const Key& key, Value value, Post&& post, Apply apply) {
    std::shared_ptr<Slot> slot;
    switch (Offer(key, std::move(value), slot)) {
      case Outcome::kMerged:
        return true;
      case Outcome::kRefused:
        return false;
      case Outcome::kSend:
        break;
    }
    if (!post([this, key, slot, apply = std::move(apply)] { apply(Take(key, slot)); })) {
      Take(key, slot);
    }
    return true;
  }

  void Separate(const Key& key) {
    const std::lock_guard lock(mutex_);
    open_.erase(key);
  }

  // Once the thread has stopped, since what still waited for it is gone unrun.
  void Clear() {
    const std::lock_guard lock(mutex_);
    open_.clear();
  }

 private:
  const size_t max_keys_;
  std::mutex mutex_;
  std::map<Key, std::shared_ptr<Slot>> open_;
};

}  // namespace plax
