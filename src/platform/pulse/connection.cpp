#include "platform/pulse/connection.h"

#include <mutex>

namespace plax::pulse {
namespace {

constexpr pa_usec_t kAnswerLimitUs = 3 * PA_USEC_PER_SEC;

template <typename Object>
void wake_connection(Object*, void* connection) {
  static_cast<Connection*>(connection)->wake();
}

}  // namespace

std::shared_ptr<Connection> Connection::open() {
  std::shared_ptr<Connection> connection(new Connection);
  return connection->connect() ? connection : nullptr;
}

bool Connection::connect() {
  loop_ = pa_threaded_mainloop_new();
  if (!loop_) return false;
  // Without a name the server shows the host program's.
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), nullptr);
  if (!context_) return false;
  pa_context_set_state_callback(context_, wake_connection, this);
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      pa_threaded_mainloop_start(loop_) < 0) {
    return false;
  }
  const std::lock_guard lock(*this);
  const auto ready = [this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; };
  wait_until([&] { return ready() || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); });
  if (!ready()) return false;
  pa_context_set_subscribe_callback(
      context_,
      [](pa_context*, pa_subscription_event_type_t event, uint32_t, void* self) {
        if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
        auto& connection = *static_cast<Connection*>(self);
        ++connection.server_changes_;
        for (const auto& [id, changed] : connection.server_watchers_) changed();
      },
      this);
  // The server takes it in before any stream of this connection, so its answer need not wait.
  if (pa_operation* const subscribed =
          pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr)) {
    pa_operation_unref(subscribed);
  }
  return true;
}

Connection::~Connection() {
  if (!loop_) return;
  pa_threaded_mainloop_stop(loop_);
  if (context_) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  pa_threaded_mainloop_free(loop_);
}

uint64_t Connection::watch_server(std::function<void()> changed) {
  server_watchers_.emplace(++last_watcher_, std::move(changed));
  return last_watcher_;
}

bool Connection::wait_until(const std::function<bool()>& done) {
  struct Deadline {
    Connection* connection;
    bool passed = false;
  } deadline{this};
  pa_time_event* const timer = pa_context_rttime_new(
      context_, pa_rtclock_now() + kAnswerLimitUs,
      [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
        static_cast<Deadline*>(data)->passed = true;
        static_cast<Deadline*>(data)->connection->wake();
      },
      &deadline);
  while (!done() && !deadline.passed) pa_threaded_mainloop_wait(loop_);
  pa_threaded_mainloop_get_api(loop_)->time_free(timer);
  return done();
}

bool Connection::complete(pa_operation* operation) {
  if (!operation) return false;
  pa_operation_set_state_callback(operation, wake_connection, this);
  if (!wait_until([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; })) {
    pa_operation_cancel(operation);
  }
  const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pa_operation_unref(operation);
  return done;
}

void Connection::throw_last_error() const {
  const int code = pa_context_errno(context_);
  const char* const text = code == PA_OK ? "no answer" : pa_strerror(code);
  throw Error(code, text ? text : "");
}

}  // namespace plax::pulse
