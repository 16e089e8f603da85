/*
 * Builds one I420 frame from a stack of source pictures and blends an optional PNG watermark over
 * it. Compose starts from a dark canvas, turns each usable picture into I420 of even size with
 * ToI420, scales it to its rectangle and has CopyLayer write it over what earlier layers left.
 * ApplyWaterMark comes last and takes its picture and per-pixel opacity from WaterMark, which
 * decodes the file on the first Get after a Set. Sizes and offsets are kept even, because one U
 * and one V sample serve a block of two by two pixels.
 */
#include "sdk/live/video_composer.h"

#include <libyuv/convert.h>
#include <lodepng.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "media/picture/frame_conversion.h"

namespace plax_livestream {
namespace {

using plax::PixelFormat;

// Compared after rounding down to even: a side of 11 counts as 10 and passes, a side of 9 counts
// as 8 and fails.
constexpr int kMinWaterMarkSide = 10;
constexpr uint8_t kDarkLuma = 16;
constexpr uint8_t kNeutralChroma = 128;

// Clears the lowest bit, so 7 becomes 6 and 1 becomes 0. Callers therefore test for a size of 0
// after rounding, not before.
int even(int value) {
  return value & ~1;
}

I420Picture blank(int width, int height) {
  I420Picture picture{width, height, {}};
  const size_t luma = static_cast<size_t>(width) * height;
  picture.data.assign(luma, kDarkLuma);
  // resize fills only the bytes it appends, so the luma stays as assigned. A 4 by 2 picture gets 8
  // bytes of 16, then 4 bytes of 128 for U and V together.
  picture.data.resize(luma * 3 / 2, kNeutralChroma);
  return picture;
}

// Copies `layer` onto `canvas` at (x, y). A layer that would cross the canvas's edge there is
// drawn at the origin instead, and what still lies outside is cut off.
void CopyLayer(I420Picture& canvas, const I420Picture& layer, int x, int y) {
  x = even(x);
  y = even(y);
  // Crossing on one axis resets both: a layer 320 wide at x = 400 on a canvas 640 wide reaches
  // 720, so its y is dropped too.
  if (layer.width + x > canvas.width || layer.height + y > canvas.height) x = y = 0;
  const int width = std::min(layer.width, canvas.width - x);
  const int height = std::min(layer.height, canvas.height - y);
  if (width <= 0 || height <= 0) return;
  const plax::I420Planes<uint8_t> to(canvas.data.data(), canvas.width, canvas.height);
  const plax::I420Planes<const uint8_t> from(layer.data.data(), layer.width, layer.height);
  for (int r = 0; r < height; ++r) {
    std::memcpy(to.y + (y + r) * to.y_stride + x, from.y + r * from.y_stride, width);
  }
  for (int r = 0; r < height / 2; ++r) {
    const int row = (y / 2 + r) * to.uv_stride + x / 2;
    std::memcpy(to.u + row, from.u + r * from.uv_stride, width / 2);
    std::memcpy(to.v + row, from.v + r * from.uv_stride, width / 2);
  }
}

// lodepng's error, or 1 for a picture too large to be a watermark.
unsigned decode(const std::string& path, unsigned char*& rgba, unsigned& width, unsigned& height) {
  unsigned char* file = nullptr;
  size_t size = 0;
  unsigned error = lodepng_load_file(&file, &size, path.c_str());
  if (error == 0) {
    LodePNGState state;
    lodepng_state_init(&state);
    // Reads the size from the PNG header alone, so that the limit below is checked before decode32
    // allocates four bytes per pixel. The caller frees `rgba`, on failure too.
    error = lodepng_inspect(&width, &height, &state, file, size);
    lodepng_state_cleanup(&state);
  }
  if (error == 0 && (width > kMaxWaterMarkWidth || height > kMaxWaterMarkHeight)) error = 1;
  if (error == 0) error = lodepng_decode32(&rgba, &width, &height, file, size);
  free(file);
  return error;
}

}  // namespace

std::optional<I420Picture> ToI420(const plax::PicRegion& picture) {
  const int width = even(picture.width);
  const int height = even(picture.height);
  if (width <= 0 || height <= 0) return std::nullopt;
  if (picture.format != PixelFormat::kRgb32 && picture.format != PixelFormat::kRgb24 &&
      picture.format != PixelFormat::kI420) {
    return std::nullopt;
  }
  // Measured with the unrounded size, since the crop and the conversion below step through rows of
  // the original width.
  if (picture.GetDataSize() <
      plax::GetVideoFrameSize(picture.width, picture.height, picture.format)) {
    return std::nullopt;
  }
  if (picture.format != PixelFormat::kI420 &&
      (width != picture.width || height != picture.height)) {
    // RGB rows run bottom-up: the odd last row is the first in memory.
    const size_t pixel = picture.format == PixelFormat::kRgb32 ? 4 : 3;
    const size_t row = pixel * static_cast<size_t>(picture.width);
    // Is 0 or 1. For 5 by 3 in RGB24 a row is 15 bytes and one row is skipped, so the 4 by 2
    // result takes 12 bytes from offset 15 and 12 from offset 30.
    const size_t skipped_rows = static_cast<size_t>(picture.height - height);
    plax::PicRegion even_picture;
    even_picture.format = picture.format;
    even_picture.width = width;
    even_picture.height = height;
    for (int r = 0; r < height; ++r) {
      const auto start = picture.data.begin() + static_cast<ptrdiff_t>((skipped_rows + r) * row);
      even_picture.data.insert(even_picture.data.end(), start,
                               start + static_cast<ptrdiff_t>(pixel * width));
    }
    // Recurses once at most: both sides are even now, so the crop is not entered again.
    return ToI420(even_picture);
  }
  plax::Bytes data = plax::ConvertPicRegionFormat(&picture, PixelFormat::kI420);
  if (data.empty()) return std::nullopt;
  if (width != picture.width || height != picture.height) {
    // An odd last row or column is left out.
    data = plax::scale_i420(data, picture.width, picture.height, width, height);
    if (data.empty()) return std::nullopt;
  }
  return I420Picture{width, height, std::move(data)};
}

I420Picture VideoComposer::Compose(const std::vector<Layer>& layers, int width, int height) {
  I420Picture canvas = blank(even(width), even(height));
  // Stays true until a picture has been converted. Null or unusable layers before that do not use
  // up the place of the back layer.
  bool back = true;
  for (const Layer& layer : layers) {
    if (!layer.picture) continue;
    auto picture = ToI420(*layer.picture);
    if (!picture) continue;
    // The back layer fills the canvas; the others keep their own size where theirs is 0.
    PLAXLsVideoLayout layout = layer.layout;
    if (std::exchange(back, false)) {
      layout = {0, 0, static_cast<uint32_t>(canvas.width), static_cast<uint32_t>(canvas.height)};
    }
    const int target_width =
        even(layout.width == 0 ? picture->width : static_cast<int>(layout.width));
    const int target_height =
        even(layout.height == 0 ? picture->height : static_cast<int>(layout.height));
    // A width of 1 has become 0, and one above 2147483647 has turned negative in the cast; both
    // drop the layer.
    if (target_width <= 0 || target_height <= 0) continue;
    if (target_width != picture->width || target_height != picture->height) {
      picture->data = plax::scale_i420(picture->data, picture->width, picture->height, target_width,
                                       target_height);
      if (picture->data.empty()) continue;
      picture->width = target_width;
      picture->height = target_height;
    }
    // The cap keeps a huge unsigned offset from turning negative as an int and keeps offset plus
    // size from overflowing. At 65536 the layer lies past the edge of any smaller canvas, so
    // CopyLayer moves it to the origin.
    CopyLayer(canvas, *picture, static_cast<int>(std::min<uint32_t>(layout.x, 1 << 16)),
              static_cast<int>(std::min<uint32_t>(layout.y, 1 << 16)));
  }
  ApplyWaterMark(canvas);
  return canvas;
}

void VideoComposer::ApplyWaterMark(I420Picture& canvas) {
  if (!watermark_on_) return;
  // Get has to come before alpha() is read, because it is what reloads both the picture and its
  // opacities.
  const I420Picture* mark = watermark_.Get();
  if (!mark || mark->width >= canvas.width || mark->height >= canvas.height) return;
  // Unlike a layer, a watermark that would reach the edge on an axis moves to 0 on that axis.
  const auto origin = [](uint32_t at, int size, int canvas_size) {
    const int even_at = even(static_cast<int>(std::min<uint32_t>(at, 1 << 16)));
    // The comparison is strict: on a canvas 640 wide, a mark 100 wide stays at 538 but goes to 0
    // from 540, where it would just touch the edge.
    return even_at + size < canvas_size ? even_at : 0;
  };
  const int x = origin(watermark_.x(), mark->width, canvas.width);
  const int y = origin(watermark_.y(), mark->height, canvas.height);
  const int width = mark->width;
  const int height = mark->height;
  const plax::I420Planes<uint8_t> to(canvas.data.data(), canvas.width, canvas.height);
  const plax::I420Planes<const uint8_t> from(mark->data.data(), mark->width, mark->height);
  const plax::Bytes& alpha = watermark_.alpha();
  // under × (1 − a) + over × a, with a = opacity / 255; × 257 >> 16 divides by 255.
  const auto blend = [](uint8_t under, uint8_t over, int opacity) {
    // Adding 128 rounds to nearest. For 16 under 235 at opacity 128 the sum is 32112, and (32240 ×
    // 257) >> 16 gives 126.
    return static_cast<uint8_t>(((under * (255 - opacity) + over * opacity + 128) * 257) >> 16);
  };
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      uint8_t& pixel = to.y[(y + r) * to.y_stride + x + c];
      pixel = blend(pixel, from.y[r * from.y_stride + c], alpha[r * mark->width + c]);
    }
  }
  for (int r = 0; r < height / 2; ++r) {
    for (int c = 0; c < width / 2; ++c) {
      // One chroma sample covers four luma samples, so it is blended with their mean opacity: 255,
      // 255, 0, 0 gives 511 >> 2 = 127, and four times 255 still gives 255.
      const int a = (alpha[2 * r * mark->width + 2 * c] + alpha[2 * r * mark->width + 2 * c + 1] +
                     alpha[(2 * r + 1) * mark->width + 2 * c] +
                     alpha[(2 * r + 1) * mark->width + 2 * c + 1] + 1) >>
                    2;
      const int at = (y / 2 + r) * to.uv_stride + x / 2 + c;
      const int src = r * from.uv_stride + c;
      to.u[at] = blend(to.u[at], from.u[src], a);
      to.v[at] = blend(to.v[at], from.v[src], a);
    }
  }
}

void WaterMark::Set(std::string path, uint32_t x, uint32_t y) {
  path_ = std::move(path);
  x_ = x;
  y_ = y;
  // Set even when the path is unchanged, so a file replaced on disk is read again. Nothing is
  // decoded until Get.
  reload_ = true;
}

const I420Picture* WaterMark::Get() {
  if (path_.empty()) return nullptr;
  if (reload_) {
    // Cleared before the attempt, so a bad file is tried once and not again for every frame.
    reload_ = false;
    picture_.reset();
    alpha_.clear();
    unsigned char* rgba = nullptr;
    unsigned width = 0;
    unsigned height = 0;
    const unsigned error = decode(path_, rgba, width, height);
    const int w = even(static_cast<int>(width));
    const int h = even(static_cast<int>(height));
    if (error == 0 && w >= kMinWaterMarkSide && h >= kMinWaterMarkSide) {
      I420Picture picture{w, h, plax::Bytes(static_cast<size_t>(w) * h * 3 / 2)};
      plax::I420Planes<uint8_t> planes(picture.data.data(), w, h);
      // In memory R, G, B, A: what libyuv calls ABGR.
      libyuv::ABGRToI420(rgba, static_cast<int>(width) * 4, planes.y, planes.y_stride, planes.u,
                         planes.uv_stride, planes.v, planes.uv_stride, w, h);
      alpha_.resize(static_cast<size_t>(w) * h);
      for (int r = 0; r < h; ++r) {
        // The two arrays have different row lengths. With a PNG 11 wide, w is 10, and the first
        // sample of row 1 goes from rgba[47] to alpha_[10].
        for (int c = 0; c < w; ++c) alpha_[r * w + c] = rgba[(r * width + c) * 4 + 3];
      }
      picture_ = std::move(picture);
    }
    free(rgba);
  }
  return picture_ ? &*picture_ : nullptr;
}

}  // namespace plax_livestream
