#include "api/live_part.h"

#include "sdk/live/stream_manager.h"

namespace plax::api {

using plax_livestream::StreamManager;

void StartLivePart(bool debug_log, const std::string& data_folder) {
  StreamManager::GetInstance()->Init(debug_log, data_folder);
}

void EndLivePart() {
  if (const auto manager = StreamManager::GetExistingInstance()) manager->Cleanup();
}

void SendLiveVideo(const std::string& device_id, const std::shared_ptr<const PicRegion>& picture) {
  if (const auto manager = StreamManager::GetExistingInstance();
      manager && manager->IsInit(false)) {
    manager->PushVideoFrame(device_id, picture);
  }
}

void SendLiveAudio(int source, int rate_hz, int channels, PcmView pcm) {
  if (const auto manager = StreamManager::GetExistingInstance();
      manager && manager->IsInit(false)) {
    manager->PushAudioData(source, rate_hz, channels, pcm);
  }
}

}  // namespace plax::api
