/*
 * Passes log records to a sink that can be detached while other threads are logging. forward
 * counts its thread in under the mutex, calls the sink with the mutex free so that the sink may
 * log again, and counts out; close clears the pointer and waits for the counts to drain.
 */
#include "engine/facade/sink_log_gate.h"

#include <plax/engine.hpp>

namespace plax {

void SinkLogGate::forward(unsigned level, const char* file, unsigned line, const char* format,
                          va_list arguments) {
  const std::thread::id self = std::this_thread::get_id();
  qal::VoMediaEngineSink* sink;
  {
    const std::lock_guard lock(mutex_);
    sink = sink_;
    if (!sink) return;
    // Counted under the same lock that read sink_, so close either stops this record or waits for
    // it.
    ++in_flight_[self];
  }
  // Each use of a va_list consumes it, so the sink gets a copy of its own.
  va_list copy;
  va_copy(copy, arguments);
  sink->onEngineLogCallback(level, file, line, format, copy);
  va_end(copy);

  const std::lock_guard lock(mutex_);
  if (--in_flight_[self] == 0) in_flight_.erase(self);
  idle_.notify_all();
}

void SinkLogGate::close() {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock lock(mutex_);
  sink_ = nullptr;
  idle_.wait(lock, [&] {
    return in_flight_.empty() || (in_flight_.size() == 1 && in_flight_.count(self));
  });
}

}  // namespace plax
