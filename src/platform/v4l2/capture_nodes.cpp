/*
 * Lists the machine's cameras by asking each video node what it can do. Each node is opened
 * briefly, and those that cannot stream video are dropped. The rest are paired with their stable
 * link, read once beforehand, and sorted.
 */
#include "platform/v4l2/capture_nodes.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace plax::v4l2 {
namespace {

// The card's name when the node captures video by streaming.
std::optional<std::string> capture_card_name(SystemCalls& calls, const std::string& node) {
  const int fd = calls.open(node);
  if (fd < 0) return std::nullopt;
  v4l2_capability capability{};
  const bool queried = retry_ioctl(calls, fd, VIDIOC_QUERYCAP, &capability) == 0;
  // Closed before the result is looked at, so that neither outcome leaks the descriptor.
  calls.close(fd);
  if (!queried) return std::nullopt;
  const uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps
                                                                         : capability.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) return std::nullopt;
  const auto* card = reinterpret_cast<const char*>(capability.card);
  // The card name is a fixed array, so the length is bounded by its size.
  return std::string(card, strnlen(card, sizeof capability.card));
}

}  // namespace

std::vector<CaptureNode> list_capture_nodes(SystemCalls& calls) {
  const auto links = calls.stable_links();
  std::vector<CaptureNode> nodes;
  for (const std::string& node : calls.video_nodes()) {
    std::optional<std::string> name = capture_card_name(calls, node);
    if (!name) continue;
    const auto link = std::find_if(links.begin(), links.end(),
                                   [&](const auto& entry) { return entry.second == node; });
    // The stable link is preferred because the number in "/dev/videoN" can change when devices are
    // plugged in again. Without a link, path and node are the same.
    nodes.push_back({link != links.end() ? link->first : node, node, std::move(*name)});
  }
  std::sort(nodes.begin(), nodes.end(),
            [](const CaptureNode& a, const CaptureNode& b) { return a.path < b.path; });
  return nodes;
}

}  // namespace plax::v4l2
