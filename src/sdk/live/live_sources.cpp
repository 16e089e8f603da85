#include "sdk/live/live_sources.h"

#include <algorithm>

namespace plax_livestream {

size_t NearestToTick(std::span<const int64_t> arrivals_ms, int64_t tick_ms) {
  size_t before = 0;
  if (arrivals_ms[0] >= tick_ms) return before;
  while (before + 1 < arrivals_ms.size() && arrivals_ms[before + 1] < tick_ms) ++before;
  if (before + 1 == arrivals_ms.size()) return before;
  const size_t after = before + 1;
  return tick_ms - arrivals_ms[before] > arrivals_ms[after] - tick_ms ? after : before;
}

void LiveSources::Add(const std::string& device_id, PLAXLsVideoLayout layout) {
  std::lock_guard lock(mutex_);
  for (Source& source : sources_) {
    if (source.device_id == device_id) {
      source.layout = layout;
      return;
    }
  }
  sources_.push_back({device_id, layout, nullptr, {}});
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
    sources_.insert(sources_.begin(), Source{device_id, {}, nullptr, {}});
  }
}

void LiveSources::Clear() {
  std::lock_guard lock(mutex_);
  sources_.clear();
}

void LiveSources::AddPicture(const std::string& device_id,
                             std::shared_ptr<const plax::PicRegion> picture, int64_t arrival_ms) {
  std::lock_guard lock(mutex_);
  const auto found = std::ranges::find(sources_, device_id, &Source::device_id);
  if (found == sources_.end()) return;
  found->waiting.push_back({std::move(picture), arrival_ms});
  if (found->waiting.size() > kMaxWaitingPictures) found->waiting.pop_front();
}

void LiveSources::TakePicture(Source& source, int64_t tick_ms) {
  if (source.waiting.empty()) return;
  std::vector<int64_t> arrivals_ms;
  arrivals_ms.reserve(source.waiting.size());
  for (const Waiting& waiting : source.waiting) arrivals_ms.push_back(waiting.arrival_ms);
  // What is shown becomes the source's picture for the compositions that find none waiting, so
  // that a source never goes back to an older picture.
  source.shown = std::move(source.waiting[NearestToTick(arrivals_ms, tick_ms)].picture);
  source.waiting.clear();
}

void LiveSources::SetWaterMark(const std::string& path, uint32_t x, uint32_t y) {
  std::lock_guard lock(mutex_);
  composer_.watermark().Set(path, x, y);
}

void LiveSources::SwitchWaterMark(bool on) {
  std::lock_guard lock(mutex_);
  composer_.set_watermark_on(on);
}

I420Picture LiveSources::Compose(int width, int height, int64_t tick_ms) {
  std::lock_guard lock(mutex_);
  std::vector<Layer> layers;
  for (Source& source : sources_) {
    TakePicture(source, tick_ms);
    if (!source.shown) continue;
    layers.push_back({source.shown.get(), source.layout});
  }
  return composer_.Compose(layers, width, height);
}

}  // namespace plax_livestream
