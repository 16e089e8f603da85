// The live part's manager, as the start-up and the devices reach it.
#pragma once

#include <memory>
#include <string>

#include "media/dsp/pcm.h"
#include "media/picture/pic_region.h"

namespace plax::api {

void StartLivePart(bool debug_log, const std::string& data_folder);
void EndLivePart();

// From the devices, on their threads: what live sessions may show and mix.
void SendLiveVideo(const std::string& device_id, const std::shared_ptr<const PicRegion>& picture);
void SendLiveAudio(int source, int rate_hz, int channels, PcmView pcm);

}  // namespace plax::api
