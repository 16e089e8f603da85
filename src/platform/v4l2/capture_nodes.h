// The video capture devices of the machine, under the names by which they are opened again.
#pragma once

#include <string>
#include <vector>

#include "platform/v4l2/system_calls.h"

namespace plax::v4l2 {

struct CaptureNode {
  std::string path;  // the stable link where there is one, else the node
  std::string node;  // "/dev/videoN"
  std::string name;  // the driver's name of the card
};

// Nodes that can stream video; metadata and output nodes are left out. Sorted by path, so that two
// listings of the same devices agree.
std::vector<CaptureNode> list_capture_nodes(SystemCalls& calls);

}  // namespace plax::v4l2
