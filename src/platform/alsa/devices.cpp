#include "platform/alsa/devices.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/alsa/pcm_handle.h"

namespace plax::alsa {
namespace {

// Filters, the device that swallows everything, and a client that complains aloud when it is tried.
constexpr std::string_view kNoDevices[] = {"jack",  "lavrate",   "null",  "samplerate",
                                           "speex", "speexrate", "upmix", "vdownmix"};

std::string hint_text(const void* hint, const char* key) {
  const std::unique_ptr<char, decltype(&std::free)> text(snd_device_name_get_hint(hint, key),
                                                         &std::free);
  return text ? text.get() : "";
}

// A card is there as long as it is named, whereas a plug-in is named even with nothing behind it.
bool is_present(const std::string& id, Direction direction) {
  if (id.empty() || std::ranges::count(kNoDevices, id) > 0) return false;
  if (id.find("CARD=") != std::string::npos) return true;
  int error = 0;
  return PcmHandle::open(id, direction, &error) || error == -EBUSY;
}

}  // namespace

std::vector<Device> list_devices(Direction direction) {
  const QuietErrors quiet;
  std::vector<Device> devices;
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0) return devices;
  for (void** hint = hints; *hint; ++hint) {
    const std::string only_for = hint_text(*hint, "IOID");
    if (only_for == (direction == Direction::kCapture ? "Output" : "Input")) continue;
    Device device{hint_text(*hint, "NAME"), hint_text(*hint, "DESC")};
    if (!is_present(device.id, direction)) continue;
    std::ranges::replace(device.description, '\n', ' ');
    if (device.description.empty()) device.description = device.id;
    devices.push_back(std::move(device));
  }
  snd_device_name_free_hint(hints);

  std::ranges::stable_partition(
      devices, [](const Device& device) { return device.id.starts_with("default"); });
  return devices;
}

}  // namespace plax::alsa
