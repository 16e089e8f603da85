// The video sources of one live session in layer order, each with the last picture it gave, and
// their composition with the watermark into the picture that is sent.
//
// Thread-safe: the live thread arranges the layers, the capture threads hand in pictures and the
// session's media thread composes.
#pragma once

#include <plax/live.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/picture/pic_region.h"
#include "sdk/live/video_composer.h"

namespace plax_livestream {

class LiveSources {
 public:
  // A device that is shown already keeps its layer and takes the new rectangle.
  void Add(const std::string& device_id, PLAXLsVideoLayout layout);
  void Remove(const std::string& device_id);
  // One layer toward the back; the back layer stays.
  void MoveBack(const std::string& device_id);
  // A device that is not shown yet becomes the back layer, and shows once it gives pictures.
  void SendToBack(const std::string& device_id);
  void Clear();

  // Dropped for a device that is not shown.
  void SetPicture(const std::string& device_id, std::shared_ptr<const plax::PicRegion> picture);

  void SetWaterMark(const std::string& path, uint32_t x, uint32_t y);
  void SwitchWaterMark(bool on);

  // The layers that have a picture, back first, on a canvas of that size.
  I420Picture Compose(int width, int height);

 private:
  struct Source {
    std::string device_id;
    PLAXLsVideoLayout layout{};
    std::shared_ptr<const plax::PicRegion> picture;
  };

  std::mutex mutex_;             // Guards the two below.
  std::vector<Source> sources_;  // Back layer first.
  VideoComposer composer_;
};

}  // namespace plax_livestream
