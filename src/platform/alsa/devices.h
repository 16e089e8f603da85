// The sound devices that ALSA's configuration names.
#pragma once

#include <string>
#include <vector>

namespace plax::alsa {

enum class Direction { kCapture, kPlayback };

// Open only devices from the list: ALSA reads a name as a small program, which can write files and
// run commands.
struct Device {
  std::string id;
  std::string description;
};

// The default device first. Plug-ins that lead to no device are left out.
std::vector<Device> list_devices(Direction direction);

}  // namespace plax::alsa
