// Keeps the list of capture cards that are plugged in, each under a stable text id, as the card
// driver reports them coming and going. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/decklink/driver.h"
#include "sdk/device/device_info.h"

namespace plax {

struct DeckLinkDeviceEntry {
  std::string display_name;
  std::string device_id;
  std::shared_ptr<decklink::Card> card;  // null for an unknown id
};

// "<persistent or topological id>_<model name>", at most 99 bytes; empty when the card has no id.
std::string GetDeckLinkDeviceId(const decklink::Card* card);
// The card's display name, else "DeckLink".
std::string GetDeckLinkDeviceName(const decklink::Card* card);

class DeckLinkDeviceDiscovery {
 public:
  ~DeckLinkDeviceDiscovery() { Cleanup(); }

  // Does nothing while installed.
  void InstallNotifications(std::shared_ptr<decklink::Driver> driver);
  // Forgets every card.
  void Cleanup();

  // Ordered by id, each with its display modes in no particular order.
  DeviceList GetDeviceList() const;
  // Mode value to name; empty for an unknown id.
  std::unordered_map<uint32_t, std::string> GetDisplayModes(const std::string& device_id) const;
  DeckLinkDeviceEntry GetDevice(const std::string& device_id) const;

 private:
  void OnArrived(const std::shared_ptr<decklink::Card>& card);
  void OnRemoved(const std::shared_ptr<decklink::Card>& card);

  mutable std::mutex mutex_;
  std::shared_ptr<decklink::Driver> driver_;
  bool installed_ = false;
  std::map<std::string, DeckLinkDeviceEntry> devices_;
};

}  // namespace plax
