#include "base/engine_thread.h"

#include <pthread.h>

#include <system_error>

#include "base/call_logged.h"

namespace BASE {
namespace {

constexpr size_t kMaxSystemNameLength = 15;

}  // namespace

Thread::Thread(std::string name, std::function<void()> body)
    : name_(std::move(name)), body_(std::move(body)) {}

Thread::~Thread() {
  join();
  const std::lock_guard lock(mutex_);
  if (thread_.joinable()) thread_.detach();
}

bool Thread::start() {
  const std::lock_guard lock(mutex_);
  if (thread_.joinable()) return false;
  try {
    thread_ = std::thread([this, body = body_] {
      id_ = std::this_thread::get_id();
      pthread_setname_np(pthread_self(), name_.substr(0, kMaxSystemNameLength).c_str());
      if (body) plax::call_logged("Thread::run", body);
    });
  } catch (const std::system_error& error) {
    ELOG(kFatal, "Thread::start: error = %s", error.what());
    return false;
  }
  return true;
}

void Thread::join() {
  if (is_current()) return;
  const std::lock_guard lock(mutex_);
  if (thread_.joinable()) thread_.join();
  id_ = std::thread::id();
}

}  // namespace BASE
