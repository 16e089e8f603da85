// What keeps the application's requests from piling up on the voip client thread, where a host that
// asks faster than the call can answer would otherwise grow the thread's queue without end, and
// hold up the join, the leave and the clean-up that queue behind it. Thread-safe.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace plax {

// Counts the requests that wait for their thread, up to a limit.
class RequestBudget {
 public:
  class Ticket {
   public:
    explicit Ticket(std::shared_ptr<std::atomic<int>> waiting) : waiting_(std::move(waiting)) {}
    ~Ticket() { --*waiting_; }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

   private:
    const std::shared_ptr<std::atomic<int>> waiting_;
  };

  explicit RequestBudget(int limit) : limit_(limit) {}

  // Counts one more waiting request for as long as the ticket lives; null when `limit` wait
  // already. The ticket may outlive the budget.
  std::shared_ptr<Ticket> TryTake() {
    if (waiting_->fetch_add(1) >= limit_) {
      --*waiting_;
      return nullptr;
    }
    return std::make_shared<Ticket>(waiting_);
  }

  int waiting() const { return *waiting_; }

 private:
  const int limit_;
  const std::shared_ptr<std::atomic<int>> waiting_ = std::make_shared<std::atomic<int>>(0);
};

// A setting of which only the latest value counts. While one change waits for its thread, a newer
// one only replaces the value, so at most one waits.
template <typename T>
class LatestChange {
 public:
  // Keeps `value`; true when no change waits, and the caller must send one to its thread.
  bool Offer(T value) {
    value_ = value;
    return !waiting_.exchange(true);
  }
  // On the thread of the change: the value to apply. An Offer that comes after it sends again.
  T Take() {
    waiting_ = false;
    return value_;
  }

 private:
  std::atomic<T> value_{};
  std::atomic<bool> waiting_ = false;
};

}  // namespace plax
