#include "service/member_links.h"

#include <algorithm>

namespace plax::service {
namespace {

constexpr size_t kMaxLinks = 2048;
// Odd and irregular, so that neighbouring seeds and uids do not share their random numbers.
constexpr uint64_t kSeedSpread = 0x9E37'79B9'7F4A'7C15;

}  // namespace

DuplexLink& MemberLinks::of(uint64_t uid) {
  auto entry = links_.find(uid);
  if (entry == links_.end()) {
    if (links_.size() == kMaxLinks) {
      links_.erase(std::ranges::min_element(links_, {},
                                            [](const auto& link) { return link.second.last_use; }));
    }
    const LinkSettings& settings = own_settings_.contains(uid) ? own_settings_.at(uid) : common_;
    entry = links_.emplace(uid, Entry{DuplexLink(seed_ * kSeedSpread + uid, settings)}).first;
  }
  entry->second.last_use = ++uses_;
  return entry->second.link;
}

void MemberLinks::set(uint64_t uid, const LinkSettings& settings) {
  own_settings_[uid] = settings;
  of(uid).set(settings);
}

void MemberLinks::set_common(const LinkSettings& settings) {
  common_ = settings;
  for (auto& [uid, entry] : links_) {
    if (!own_settings_.contains(uid)) entry.link.set(settings);
  }
}

}  // namespace plax::service
