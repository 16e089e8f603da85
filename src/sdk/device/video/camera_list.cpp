#include "sdk/device/video/camera_list.h"

#include "platform/v4l2/capture_nodes.h"

namespace plax {

bool EnumVideoCaptureDevices(v4l2::SystemCalls& calls, DeviceList& devices) {
  const auto nodes = v4l2::list_capture_nodes(calls);
  for (const v4l2::CaptureNode& node : nodes) devices.push_back({node.path, node.name});
  return !nodes.empty();
}

std::optional<CameraNode> find_camera(v4l2::SystemCalls& calls, const std::string& path) {
  const bool by_name = path.starts_with(kVirtualDevicePrefix);
  const std::string_view name =
      std::string_view(path).substr(by_name ? kVirtualDevicePrefix.size() : 0);
  for (const v4l2::CaptureNode& node : v4l2::list_capture_nodes(calls)) {
    const bool matches =
        path.empty() || (by_name ? node.name == name : node.path == path || node.node == path);
    if (matches) return CameraNode{by_name ? path : node.path, node.node};
  }
  return std::nullopt;
}

}  // namespace plax
