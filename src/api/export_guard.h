// The frame of every exported function: texts from the caller, and no exception across the C
// boundary.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "base/sdk_log.h"

namespace plax::api {

// A null text is an empty one.
inline std::string text(const char* value) {
  return value ? value : "";
}

inline void log_failure(const char* name, const char* what) noexcept {
  try {
    log_error("{0} failed: {1}", name, what);
  } catch (...) {
  }
}

// Runs `body`; an exception becomes one error line.
template <typename Body>
void guarded(const char* name, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (const std::exception& error) {
    log_failure(name, error.what());
  } catch (...) {
    log_failure(name, "unknown exception");
  }
}

// The same, and `refusal` is the result after an exception.
template <typename Result, typename Body>
Result guarded(const char* name, Result refusal, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& error) {
    log_failure(name, error.what());
  } catch (...) {
    log_failure(name, "unknown exception");
  }
  return refusal;
}

}  // namespace plax::api
