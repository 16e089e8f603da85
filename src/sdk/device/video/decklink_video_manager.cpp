#include "sdk/device/video/decklink_video_manager.h"

#include "base/sdk_log.h"

namespace plax {

std::shared_ptr<DeckLink> DeckLinkVideoManager::GetOrCreate(const std::string& device_id) {
  const std::lock_guard lock(mutex_);
  if (const auto found = cards_.find(device_id); found != cards_.end()) {
    log_error("DeckLink manager Device {0} video object already exists.", device_id);
    return found->second;
  }
  const DeckLinkDeviceEntry entry = discovery_->GetDevice(device_id);
  if (entry.device_id.empty() || !entry.card) {
    log_error("Failed to create DeckLink device video: Invalid device id.");
    return nullptr;
  }
  const std::weak_ptr<DeckLinkVideoManager> manager = weak_from_this();
  auto card = std::make_shared<DeckLink>(entry, discovery_->GetDisplayModes(device_id),
                                         [manager](const std::string& id) {
                                           if (const auto owner = manager.lock()) owner->Remove(id);
                                         });
  cards_.emplace(device_id, card);
  return card;
}

void DeckLinkVideoManager::Remove(const std::string& device_id) {
  std::shared_ptr<DeckLink> leaving;  // destroyed after the lock is released
  const std::lock_guard lock(mutex_);
  if (const auto found = cards_.find(device_id); found != cards_.end()) {
    leaving = std::move(found->second);
    cards_.erase(found);
  }
}

}  // namespace plax
