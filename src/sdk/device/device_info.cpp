#include "sdk/device/device_info.h"

#include <algorithm>

namespace plax {

bool contains_path(const DeviceList& devices, std::string_view path) {
  return std::ranges::find(devices, path, &DeviceInfo::path) != devices.end();
}

bool same_paths(const DeviceList& a, const DeviceList& b) {
  return std::ranges::equal(a, b, {}, &DeviceInfo::path, &DeviceInfo::path);
}

}  // namespace plax
