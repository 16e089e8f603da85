// One connection to the server, with the thread that serves it. Internal to this folder.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/pulse/endpoint.h"

namespace plax::pulse {

// Every use of the context and of its streams needs the lock, which callbacks already hold.
class Connection {
 public:
  // Null when no server answers.
  static std::shared_ptr<Connection> open();
  ~Connection();

  void lock() { pa_threaded_mainloop_lock(loop_); }
  void unlock() { pa_threaded_mainloop_unlock(loop_); }
  pa_context* context() const { return context_; }

  // With the lock held. False when the server took too long. `done` is asked after every `wake`.
  bool wait_until(const std::function<bool()>& done);
  void wake() { pa_threaded_mainloop_signal(loop_, 0); }

  // With the lock held. Takes the operation, which may be null, and waits for its end. Its callback
  // never runs after the return.
  bool complete(pa_operation* operation);

  // With the lock held.
  [[noreturn]] void throw_last_error() const;

  // With the lock held. Counts the changes of the server's own settings, its default devices
  // among them; each is told after the moves of the streams that it caused.
  uint64_t server_changes() const { return server_changes_; }

  // With the lock held. `changed` runs on the connection's thread, with the lock held, after each
  // change of the server's own settings has been counted, until `unwatch_server` with the id given;
  // it must not start or end a watch.
  uint64_t watch_server(std::function<void()> changed);
  void unwatch_server(uint64_t id) { server_watchers_.erase(id); }

 private:
  Connection() = default;
  bool connect();

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  uint64_t server_changes_ = 0;
  uint64_t last_watcher_ = 0;
  std::map<uint64_t, std::function<void()>> server_watchers_;
};

}  // namespace plax::pulse
