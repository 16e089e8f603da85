// The input level of a device's mixer, from 0 to 1. Many devices have none.
#pragma once

#include <optional>

#include "platform/alsa/devices.h"

namespace plax::alsa {

std::optional<double> capture_level(const Device& device);
bool set_capture_level(const Device& device, double level);

}  // namespace plax::alsa
