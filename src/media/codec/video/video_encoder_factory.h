#pragma once

#include <memory>

#include "media/codec/video/video_encoder.h"

namespace plax {

// Leaves an encoder that is ready for `param` in `encoder`; meant to precede every frame.
//
// The one that is there stays for as long as the preference does. Otherwise x264 is tried, if it
// is preferred and installed, then OpenH264; when neither starts, the old encoder goes on.
bool CreateVideoEncoder(std::unique_ptr<PlaxVideoEncoderBase>& encoder,
                        const VideoEncodeParam& param, bool prefer_x264);

}  // namespace plax
