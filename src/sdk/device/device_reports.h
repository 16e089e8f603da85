// How the device managers answer the application: start results and status reports. Both go through
// a session thread, so that a slow callback does not hold up the work on devices.
#pragma once

#include <plax/device.h>

#include <atomic>
#include <mutex>
#include <string>

#include "base/weak_callback.h"

namespace plax {

// Who waits for the result of one start request.
struct DeviceStartReply {
  // Does nothing without a callback.
  void Post(int session_thread, PLAXDeviceType type, bool result) const;

  PLAXDeviceStartCallback callback = nullptr;
  const void* user_data = nullptr;
};

// The application's status callback for one type of device. Thread-safe.
class DeviceStatusReporter {
 public:
  // `log_format` takes the status and the path of every report.
  DeviceStatusReporter(PLAXDeviceType type, int session_thread, const char* log_format)
      : type_(type), session_thread_(session_thread), log_format_(log_format) {}

  // Null removes the callback. Waits for a report that is being delivered on another thread; the
  // callback itself may call this too.
  void SetCallback(PLAXDeviceStatusCallback callback, const void* user_data);
  bool has_callback() const { return callback_ != nullptr; }

  // `status` is a set of PLAXDeviceStatus bits. It goes to the callback that is set on delivery.
  void Post(int status, std::string path);

 private:
  void Deliver(int status, const std::string& path);

  const PLAXDeviceType type_;
  const int session_thread_;
  const char* const log_format_;

  std::recursive_mutex mutex_;  // Held while the callback runs.
  std::atomic<PLAXDeviceStatusCallback> callback_ = nullptr;
  const void* user_data_ = nullptr;

  ubrik::WeakCallbackFlag deliveries_;  // Last, so that a running delivery ends first.
};

}  // namespace plax
