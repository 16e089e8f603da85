#pragma once

#include <exception>
#include <utility>

#include "base/engine_log.h"

namespace plax {

// Calls `function`, turning any exception into an engine log line that starts with `caller`. It
// keeps one bad packet or callback from ending a thread, or the host with it.
template <typename Function>
void call_logged(const char* caller, Function&& function) {
  try {
    std::forward<Function>(function)();
  } catch (const std::exception& error) {
    ELOG(kAlert, "%s: error = %s", caller, error.what());
  } catch (...) {
    ELOG(kAlert, "%s: error = unknown", caller);
  }
}

}  // namespace plax
