#include "sdk/device/device_reports.h"

#include "base/sdk_log.h"
#include "base/thread/post_task.h"

namespace plax {

void DeviceStartReply::Post(int session_thread, PLAXDeviceType type, bool result) const {
  if (!callback) return;
  ubrik::PostTask(session_thread,
                  [*this, type, result] { callback(type, result, nullptr, user_data); });
}

void DeviceStatusReporter::SetCallback(PLAXDeviceStatusCallback callback, const void* user_data) {
  const std::lock_guard lock(mutex_);
  callback_ = callback;
  user_data_ = user_data;
}

void DeviceStatusReporter::Post(int status, std::string path) {
  ubrik::PostTask(session_thread_, deliveries_.MakeWeakCallback(&DeviceStatusReporter::Deliver,
                                                                this, status, std::move(path)));
}

void DeviceStatusReporter::Deliver(int status, const std::string& path) {
  log_info(log_format_, status, path);
  const std::lock_guard lock(mutex_);
  if (const auto callback = callback_.load()) callback(type_, status, path.c_str(), "", user_data_);
}

}  // namespace plax
