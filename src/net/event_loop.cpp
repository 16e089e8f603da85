#include "net/event_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "base/clock.h"
#include "base/worker_thread.h"
#include "net/call_gate.h"
#include "net/event_sock_base.h"

namespace Net {
namespace {

constexpr int64_t kUsPerSecond = 1'000'000;
constexpr std::chrono::milliseconds kPauseAfterFailure{10};
// How late a sleeping loop may fire a timer so that it wakes once for the timers due close
// together. The session's 10, 20, 30 and 50 ms timers then keep step instead of waking it apart.
constexpr int64_t kTimerSlackUs = 2000;

short poll_events_for(uint16_t wanted) {
  return static_cast<short>((wanted & EventSockBase::kReadable ? POLLIN : 0) |
                            (wanted & EventSockBase::kExceptional ? POLLPRI : 0) |
                            (wanted & EventSockBase::kWritable ? POLLOUT : 0));
}

// An error or a hang-up counts as ready, so that the handler's next call meets it.
uint16_t ready_events_for(short polled) {
  if (polled & (POLLERR | POLLHUP)) polled |= POLLIN | POLLOUT;
  return (polled & POLLIN ? EventSockBase::kReadable : 0) |
         (polled & POLLPRI ? EventSockBase::kExceptional : 0) |
         (polled & POLLOUT ? EventSockBase::kWritable : 0);
}

}  // namespace

struct EventLoop::Watch {
  explicit Watch(EventSockBase& watched) : socket(watched), descriptor(watched.descriptor()) {}

  EventSockBase& socket;  // touched only through the gate
  const int descriptor;
  std::atomic<uint16_t> wanted_events = 0;
  CallGate gate;
};

EventLoop::EventLoop() : wake_descriptor_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (wake_descriptor_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

EventLoop::~EventLoop() {
  // What the left-over tasks hold may still call in while it is released.
  running_ = false;
  run_tasks();
  ::close(wake_descriptor_);
}

void EventLoop::loop() {
  while (running_) run_round(true);
  run_tasks();
}

void EventLoop::run_ready() {
  run_round(false);
}

void EventLoop::stop() {
  running_ = false;
  wake();
}

bool EventLoop::post(Task task) {
  const std::lock_guard lock(mutex_);
  if (!running_) return false;
  if (tasks_.empty()) wake();
  tasks_.push_back(std::move(task));
  return true;
}

int64_t EventLoop::now_seconds() {
  return plax::now_us() / kUsPerSecond;
}

// A timer that another thread starts wakes the loop only when it is due before the loop would look
// at its timers anyway: a worker that arms a timer of the session thread, say for a NACK pass, then
// costs that thread no wake-up of its own.
void EventLoop::add_timer(std::weak_ptr<TimerEvent> event, int64_t delay_ms) {
  const int64_t deadline_us = timers_.push(std::move(event), delay_ms);
  const int64_t looks_again_us = looks_again_us_.load();
  if (looks_again_us != 0 && deadline_us >= looks_again_us) return;
  wake();
}

void EventLoop::add_sock(EventSockBase& socket, uint16_t wanted_events) {
  const std::lock_guard lock(mutex_);
  auto& watch = watches_[&socket];
  if (!watch) {
    watch = std::make_shared<Watch>(socket);
    ++watches_generation_;
  }
  watch->wanted_events = wanted_events;
  wake();
}

void EventLoop::del_sock(EventSockBase& socket) {
  std::unique_lock lock(mutex_);
  const auto removed = watches_.extract(&socket);
  if (removed) ++watches_generation_;
  lock.unlock();
  if (!removed) return;
  removed.mapped()->gate.close();
  // A sleeping poll would keep the socket, and its port, open.
  wake();
}

void EventLoop::run_round(bool may_sleep) {
  thread_ = std::this_thread::get_id();
  poll_sockets(may_sleep);
  timers_.process([this] { return running(); });
  run_tasks();
}

// The poll set is made again only when a socket came or went; the events wanted are read afresh
// each round, and a watch that was dropped since is left out by its negative descriptor.
void EventLoop::poll_sockets(bool may_sleep) {
  {
    const std::lock_guard lock(mutex_);
    if (!tasks_.empty()) may_sleep = false;
    if (polled_generation_ != watches_generation_) {
      polled_generation_ = watches_generation_;
      polled_watches_.clear();
      for (const auto& [socket, watch] : watches_) polled_watches_.push_back(watch);
    }
  }
  polled_.clear();
  for (const auto& watch : polled_watches_) {
    const bool closed = watch->gate.closed();
    polled_.push_back({closed ? -1 : watch->descriptor,
                       closed ? short{0} : poll_events_for(watch->wanted_events), 0});
  }
  polled_.push_back({wake_descriptor_, POLLIN, 0});

  // Cleared before the timers are read, so that a timer pushed meanwhile either is read or wakes
  // us.
  looks_again_us_.store(0);
  const auto deadline_us = may_sleep ? timers_.next_wake_us(kTimerSlackUs) : 0;
  looks_again_us_.store(deadline_us ? std::max<int64_t>(*deadline_us, 1)
                                    : std::numeric_limits<int64_t>::max());
  const int64_t wait_us = std::max<int64_t>(0, deadline_us.value_or(0) - plax::now_us());
  const timespec timeout{wait_us / kUsPerSecond, wait_us % kUsPerSecond * 1000};
  if (ppoll(polled_.data(), polled_.size(), deadline_us ? &timeout : nullptr, nullptr) < 0) {
    if (errno == EINTR) return;
    ELOG(kError, "EventLoop::poll: error = %d", errno);
    std::this_thread::sleep_for(kPauseAfterFailure);
    return;
  }

  if (eventfd_t wakes = 0; polled_.back().revents) eventfd_read(wake_descriptor_, &wakes);
  // A burst of datagrams wakes each worker that they go to once.
  const plax::WorkerThread::Batch batch;
  for (size_t i = 0; i < polled_watches_.size() && running_; ++i) {
    dispatch(*polled_watches_[i], polled_[i].revents);
  }
}

void EventLoop::dispatch(Watch& watch, short poll_events) {
  if ((poll_events & POLLNVAL) && !watch.gate.closed()) {
    ELOG(kError, "EventLoop::poll: dropped bad descriptor %d", watch.descriptor);
    watch.gate.close();
  } else if (const uint16_t ready = ready_events_for(poll_events) & watch.wanted_events) {
    watch.gate.call("EventSockBase::handle_event", [&] { watch.socket.handle_event(ready); });
  }
}

// Once the loop is stopped, this only releases the tasks.
void EventLoop::run_tasks() {
  std::vector<Task> tasks;
  {
    const std::lock_guard lock(mutex_);
    tasks.swap(tasks_);
  }
  for (Task& task : tasks) {
    if (running_) plax::call_logged("EventLoop::run_tasks", task);
    task = nullptr;
  }
}

// The loop's own thread looks at everything again before it sleeps.
void EventLoop::wake() {
  if (!in_loop_thread()) eventfd_write(wake_descriptor_, 1);
}

}  // namespace Net
