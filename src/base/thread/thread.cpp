#include "base/thread/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <system_error>

#include "base/sdk_log.h"

namespace ubrik {
namespace {

constexpr size_t kMaxThreadNameLength = 15;

int nice_value(ThreadPriority priority) {
  switch (priority) {
    case ThreadPriority::kLowest:
      return 10;
    case ThreadPriority::kBelowNormal:
      return 5;
    case ThreadPriority::kHighest:
      return -10;
    case ThreadPriority::kTimeCritical:
      return -15;
    case ThreadPriority::kDefault:
      break;
  }
  return 0;
}

}  // namespace

void SetCurrentThreadPriority(ThreadPriority priority) {
  if (priority == ThreadPriority::kDefault) return;
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice_value(priority));
}

Thread::~Thread() {
  Join();
  if (thread_.joinable()) thread_.detach();
}

bool Thread::Create(std::string name, ThreadPriority priority, std::function<void()> body) {
  if (thread_.joinable()) return false;
  try {
    thread_ = std::thread([name = std::move(name), priority, body = std::move(body)] {
      pthread_setname_np(pthread_self(), name.substr(0, kMaxThreadNameLength).c_str());
      SetCurrentThreadPriority(priority);
      RunGuarded(body);
    });
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void Thread::Join() {
  if (thread_.joinable() && !IsCurrent()) thread_.join();
}

void RunGuarded(const std::function<void()>& work) {
  try {
    if (work) work();
  } catch (const std::exception& error) {
    plax::log_error("uncaught exception: {0}", error.what());
  } catch (...) {
    plax::log_error("uncaught exception of an unknown type");
  }
}

}  // namespace ubrik
