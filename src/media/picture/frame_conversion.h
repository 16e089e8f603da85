// Converts pictures between the pixel formats and scales them. The functions keep no state.
#pragma once

#include "base/bytes.h"
#include "media/picture/pic_region.h"

namespace plax {

// The picture in the format `to`, turned over where one format is RGB and the other I420. Empty
// for an opaque or unknown format, for too few bytes, and for an odd height between RGB and I420.
Bytes ConvertVideoFrameFormat(ByteView picture, int width, int height, PixelFormat from,
                              PixelFormat to);

// The same for a record; empty for none.
Bytes ConvertPicRegionFormat(const PicRegion* region, PixelFormat to);

// An I420 picture brought to another size with a box filter. An odd last row or column of the
// source is left out. Empty for too few bytes or a new size that is not even.
Bytes scale_i420(ByteView picture, int width, int height, int new_width, int new_height);

}  // namespace plax
