// The video sources of one live session in layer order, each with the pictures it gave since the
// last composition and the one it showed then, and their composition with the watermark into the
// picture that is sent.
//
// Thread-safe: the live thread arranges the layers and hands in pictures, and the session's media
// thread composes.
#pragma once

#include <plax/live.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "media/picture/pic_region.h"
#include "sdk/live/video_composer.h"

namespace plax_livestream {

// Which of the pictures that arrived at `arrivals_ms` (in arrival order, at least one) a
// composition at `tick_ms` shows: the last to arrive before the tick, or the first at or after it
// when that one is nearer; on a tie the earlier one.
size_t NearestToTick(std::span<const int64_t> arrivals_ms, int64_t tick_ms);

class LiveSources {
 public:
  // Pictures a source may have waiting for the next composition. The oldest gives way first;
  // since each composition shows one of the newest, that changes nothing unless compositions
  // stall, and then it bounds the memory held.
  static constexpr size_t kMaxWaitingPictures = 8;

  // A device that is shown already keeps its layer and takes the new rectangle.
  void Add(const std::string& device_id, PLAXLsVideoLayout layout);
  void Remove(const std::string& device_id);
  // One layer toward the back; the back layer stays.
  void MoveBack(const std::string& device_id);
  // A device that is not shown yet becomes the back layer, and shows once it gives pictures.
  void SendToBack(const std::string& device_id);
  void Clear();

  // Waits for the next composition. Dropped for a device that is not shown.
  void AddPicture(const std::string& device_id, std::shared_ptr<const plax::PicRegion> picture,
                  int64_t arrival_ms);

  void SetWaterMark(const std::string& path, uint32_t x, uint32_t y);
  void SwitchWaterMark(bool on);

  // The layers that have a picture, back first, on a canvas of that size. Each source shows the
  // waiting picture nearest to `tick_ms`, or again the one it showed last when none waits; the
  // others are dropped.
  I420Picture Compose(int width, int height, int64_t tick_ms);

 private:
  struct Waiting {
    std::shared_ptr<const plax::PicRegion> picture;
    int64_t arrival_ms = 0;
  };
  struct Source {
    std::string device_id;
    PLAXLsVideoLayout layout{};
    std::shared_ptr<const plax::PicRegion> shown;
    std::deque<Waiting> waiting;
  };
  // Takes the source's picture for a composition at `tick_ms`.
  static void TakePicture(Source& source, int64_t tick_ms);

  std::mutex mutex_;             // Guards the two below.
  std::vector<Source> sources_;  // Back layer first.
  VideoComposer composer_;
};

}  // namespace plax_livestream
