/*
 * Runs an event loop on a thread of its own, with hooks around it. `start_loop` launches the
 * thread and blocks on a promise, which that thread fulfils after the start hook. `stop` ends the
 * loop and joins.
 */
#include "net/event_loop_thread.h"

#include <future>

#include "base/call_logged.h"

namespace BASE {

struct EventLoopThread::State {
  State(Hook start_hook, Hook end_hook)
      : on_start(std::move(start_hook)), on_end(std::move(end_hook)) {}

  void run() {
    call(on_start);
    started.set_value();
    loop.loop();
    call(on_end);
  }

  void call(const Hook& hook) {
    // An exception from the start hook is logged here, so the promise is still fulfilled and
    // `start_loop` does not wait for ever.
    if (hook) plax::call_logged("EventLoopThread", [&] { hook(loop); });
  }

  Net::EventLoop loop;
  const Hook on_start;
  const Hook on_end;
  std::atomic<bool> start_requested = false;
  std::promise<void> started;
};

EventLoopThread::EventLoopThread(std::string name, Hook on_start, Hook on_end)
    : state_(std::make_shared<State>(std::move(on_start), std::move(on_end))),
      thread_(std::move(name), [state = state_] { state->run(); }) {}

Net::EventLoop* EventLoopThread::start_loop() {
  if (state_->start_requested.exchange(true)) return nullptr;
  Net::EventLoop* const event_loop = &loop();
  const std::future<void> started = state_->started.get_future();
  if (!thread_.start()) {
    // Without a thread nobody would run the tasks, so the stopped loop refuses them in `post`.
    event_loop->stop();
    return nullptr;
  }
  started.wait();
  return event_loop;
}

void EventLoopThread::stop() {
  loop().stop();
  thread_.join();
}

Net::EventLoop& EventLoopThread::loop() const {
  return state_->loop;
}

}  // namespace BASE
