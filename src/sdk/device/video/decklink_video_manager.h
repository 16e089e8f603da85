// Holds at most one capture object per card, so that the video side and the audio side of a card
// share one object and one input stream. Thread-safe.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sdk/device/video/decklink_capture.h"
#include "sdk/device/video/decklink_discovery.h"

namespace plax {

class DeckLinkVideoManager : public std::enable_shared_from_this<DeckLinkVideoManager> {
 public:
  explicit DeckLinkVideoManager(std::shared_ptr<const DeckLinkDeviceDiscovery> discovery)
      : discovery_(std::move(discovery)) {}

  // The card's object, made on first use; null for an id that no card has.
  std::shared_ptr<DeckLink> GetOrCreate(const std::string& device_id);
  // The object leaves when its last side stops, and lives on with those that hold it.
  void Remove(const std::string& device_id);

 private:
  const std::shared_ptr<const DeckLinkDeviceDiscovery> discovery_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<DeckLink>> cards_;
};

}  // namespace plax
