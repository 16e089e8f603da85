// A device as the application sees it in a list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plax {

// A display mode of a capture card.
struct DeviceModeInfo {
  std::string mode_name;
  int mode = 0;
};

struct DeviceInfo {
  std::string path;  // What a start request names.
  std::string name;
  std::vector<DeviceModeInfo> modes = {};
  bool is_decklink = false;
};

using DeviceList = std::vector<DeviceInfo>;

bool contains_path(const DeviceList& devices, std::string_view path);

// Whether both lists hold the same paths in the same order.
bool same_paths(const DeviceList& a, const DeviceList& b);

}  // namespace plax
