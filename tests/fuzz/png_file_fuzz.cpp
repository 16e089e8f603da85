// The watermark of a live stream: a PNG file that the application names.
#include <cstddef>
#include <cstdint>

#include "fuzz_file.h"
#include "sdk/live/video_composer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& path = plax::fuzz::write_input_file(data, size, ".png");
  plax_livestream::WaterMark mark;
  mark.Set(path.string(), 0, 0);
  if (const auto* picture = mark.Get()) {
    (void)(picture->data.size() + mark.alpha().size());
  }
  return 0;
}
