// The cameras as the application sees them, and the way back from a listed path to a device.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/v4l2/system_calls.h"
#include "sdk/device/device_info.h"

namespace plax {

// Names a camera by its card name where its path is not known.
inline constexpr std::string_view kVirtualDevicePrefix = "[virtual device]";

// Appends the cameras; false when there is none. Runs on the calling thread.
bool EnumVideoCaptureDevices(v4l2::SystemCalls& calls, DeviceList& devices);

struct CameraNode {
  std::string path;  // as listed, or as asked for by name
  std::string node;  // what to open
};

// The camera that `path` names: a listed path, a device node, or the prefix and a card name. Only
// listed cameras are opened. An empty path is the first camera.
std::optional<CameraNode> find_camera(v4l2::SystemCalls& calls, const std::string& path);

}  // namespace plax
