#include "sdk/live/live_sources.h"

#include <algorithm>

namespace plax_livestream {

void LiveSources::Add(const std::string& device_id, PLAXLsVideoLayout layout) {
  std::lock_guard lock(mutex_);
  for (Source& source : sources_) {
    if (source.device_id == device_id) {
      source.layout = layout;
      return;
    }
  }
  sources_.push_back({device_id, layout, nullptr});
}

void LiveSources::Remove(const std::string& device_id) {
  std::lock_guard lock(mutex_);
  std::erase_if(sources_, [&](const Source& source) { return source.device_id == device_id; });
}

void LiveSources::MoveBack(const std::string& device_id) {
  std::lock_guard lock(mutex_);
  const auto found = std::ranges::find(sources_, device_id, &Source::device_id);
  if (found != sources_.end() && found != sources_.begin()) std::iter_swap(found, found - 1);
}

void LiveSources::SendToBack(const std::string& device_id) {
  std::lock_guard lock(mutex_);
  const auto found = std::ranges::find(sources_, device_id, &Source::device_id);
  if (found != sources_.end()) {
    std::rotate(sources_.begin(), found, found + 1);
  } else {
    sources_.insert(sources_.begin(), Source{device_id, {}, nullptr});
  }
}

void LiveSources::Clear() {
  std::lock_guard lock(mutex_);
  sources_.clear();
}

void LiveSources::SetPicture(const std::string& device_id,
                             std::shared_ptr<const plax::PicRegion> picture) {
  std::lock_guard lock(mutex_);
  const auto found = std::ranges::find(sources_, device_id, &Source::device_id);
  if (found != sources_.end()) found->picture = std::move(picture);
}

void LiveSources::SetWaterMark(const std::string& path, uint32_t x, uint32_t y) {
  std::lock_guard lock(mutex_);
  composer_.watermark().Set(path, x, y);
}

void LiveSources::SwitchWaterMark(bool on) {
  std::lock_guard lock(mutex_);
  composer_.set_watermark_on(on);
}

I420Picture LiveSources::Compose(int width, int height) {
  std::lock_guard lock(mutex_);
  std::vector<Layer> layers;
  for (const Source& source : sources_) {
    if (!source.picture) continue;
    layers.push_back({source.picture.get(), source.layout});
  }
  return composer_.Compose(layers, width, height);
}

}  // namespace plax_livestream
