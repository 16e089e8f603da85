// Builds without the live part: live sessions get nothing, and plax_ls_init starts the devices
// alone.
#include "api/live_part.h"

namespace plax::api {

void StartLivePart(bool, const std::string&) {}
void EndLivePart() {}
void SendLiveVideo(const std::string&, const std::shared_ptr<const PicRegion>&) {}
void SendLiveAudio(int, int, int, PcmView) {}

}  // namespace plax::api
