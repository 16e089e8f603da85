#include "sdk/device/video/decklink_discovery.h"

#include <vector>

#include "base/sdk_log.h"
#include "base/string_util.h"

namespace plax {
namespace {

// The id once had a buffer of 100 bytes; ids that applications keep are no longer.
constexpr size_t kMaxIdBytes = 99;

// Cut so that no UTF-8 character is split.
std::string cut_at_character(std::string text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = max_bytes;
  while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace

std::string GetDeckLinkDeviceName(const decklink::Card* card) {
  if (!card) return {};
  if (auto name = card->display_name()) return *name;
  log_error("Get DeckLink device name error.");
  return "DeckLink";
}

std::string GetDeckLinkDeviceId(const decklink::Card* card) {
  if (!card) return {};
  std::optional<std::string> model = card->model_name();
  if (!model) {
    log_error("Get device model name error.");
    model.emplace();
  }
  std::optional<int64_t> id = card->persistent_id();
  if (!id) id = card->topological_id();
  if (!id) {
    log_error("Get device id error");
    return {};
  }
  return cut_at_character(ubrik::StringPrintf("%lld_", static_cast<long long>(*id)) + *model,
                          kMaxIdBytes);
}

void DeckLinkDeviceDiscovery::InstallNotifications(std::shared_ptr<decklink::Driver> driver) {
  std::unique_lock lock(mutex_);
  if (installed_) return;
  driver_ = std::move(driver);
  if (!driver_) {
    log_error("IDeckLinkDiscovery instance is NULL.");
    return;
  }
  // The driver calls on its own thread, so the lock is not held across the install.
  auto* self = this;
  decklink::Driver::Watcher watcher{.arrived = [self](const auto& card) { self->OnArrived(card); },
                                    .removed = [self](const auto& card) { self->OnRemoved(card); }};
  const std::shared_ptr<decklink::Driver> installing = driver_;
  lock.unlock();
  const bool installed = installing->InstallNotifications(std::move(watcher));
  lock.lock();
  installed_ = installed;
  if (!installed) log_error("IDeckLinkDiscovery->InstallDeviceNotifications error.");
}

void DeckLinkDeviceDiscovery::Cleanup() {
  std::shared_ptr<decklink::Driver> driver;
  bool installed = false;
  {
    const std::lock_guard lock(mutex_);
    driver = std::move(driver_);
    installed = std::exchange(installed_, false);
  }
  if (driver && installed) driver->UninstallNotifications();
  {
    const std::lock_guard lock(mutex_);
    devices_.clear();
  }
  log_info("IDeckLinkDiscovery  clean up end.");
}

void DeckLinkDeviceDiscovery::OnArrived(const std::shared_ptr<decklink::Card>& card) {
  DeckLinkDeviceEntry entry{GetDeckLinkDeviceName(card.get()), GetDeckLinkDeviceId(card.get()),
                            card};
  const std::lock_guard lock(mutex_);
  if (devices_.contains(entry.device_id)) {
    log_error("Arrived deckLink device already exists in device list.");
    return;
  }
  devices_.emplace(entry.device_id, std::move(entry));
}

void DeckLinkDeviceDiscovery::OnRemoved(const std::shared_ptr<decklink::Card>& card) {
  const std::string id = GetDeckLinkDeviceId(card.get());
  const std::lock_guard lock(mutex_);
  devices_.erase(id);
}

DeviceList DeckLinkDeviceDiscovery::GetDeviceList() const {
  std::vector<std::pair<std::string, std::string>> cards;
  {
    const std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : devices_) cards.emplace_back(id, entry.display_name);
  }
  // The modes are asked for without holding the list, which the driver's thread may want.
  DeviceList devices;
  for (const auto& [id, name] : cards) {
    DeviceInfo device{.path = id, .name = name, .is_decklink = true};
    for (const auto& [mode, mode_name] : GetDisplayModes(id)) {
      device.modes.push_back({mode_name, static_cast<int>(mode)});
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

std::unordered_map<uint32_t, std::string> DeckLinkDeviceDiscovery::GetDisplayModes(
    const std::string& device_id) const {
  const std::shared_ptr<decklink::Card> card = GetDevice(device_id).card;
  std::unordered_map<uint32_t, std::string> names;
  if (!card) return names;
  const auto modes = card->display_modes();
  if (!modes) {
    log_error("Get IDeckLinkInput instance error.");
    return names;
  }
  for (const decklink::DisplayMode& mode : *modes) {
    if (mode.name) {
      names[mode.value] = *mode.name;
    } else {
      log_error("Get DeckLink display mode name error.");
    }
  }
  return names;
}

DeckLinkDeviceEntry DeckLinkDeviceDiscovery::GetDevice(const std::string& device_id) const {
  const std::lock_guard lock(mutex_);
  const auto found = devices_.find(device_id);
  return found == devices_.end() ? DeckLinkDeviceEntry{} : found->second;
}

}  // namespace plax
