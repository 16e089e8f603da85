#include "test_chat.h"

#include <algorithm>
#include <cstdio>

#include "engine/protocol/video_frame_head.h"
#include "engine/qos/qos_params.h"
#include "engine/session/session_plax.h"
#include "support/wait.h"

namespace plax::test {

using std::to_string;

qal::VoMediaEngineConfig engine_config(uint64_t uid, const std::string& relay,
                                       const std::string& log_dir) {
  qal::VoMediaEngineConfig config;
  config.client_id = uid;
  config.channel_id = 1001;
  config.call_mode = CallMode::kVideo;
  config.relays.turn_addrs = {{relay}};
  config.log_dir = log_dir;
  config.log_name = "engine";
  config.av_sync = false;
  return config;
}

int QuietChat::CreateEngine() {
  const int result = IClientChat::CreateEngine();
  if (Session_PLAX* session = this->session())
    session->init_qos_param(session->set_encode_mode(EncodeMode::kBalanced, false));
  return result;
}

std::vector<std::string> TestChat::events() const {
  const std::lock_guard lock(mutex_);
  return events_;
}

size_t TestChat::count(const std::string& event) const {
  const std::lock_guard lock(mutex_);
  return std::ranges::count(events_, event);
}

bool TestChat::await(const std::string& event, size_t times) const {
  return wait_until([&] { return count(event) >= times; });
}

void TestChat::note(const std::string& event) {
  const std::lock_guard lock(mutex_);
  events_.push_back(event);
}

void TestChat::onLoginCallback(const LoginResInfo& result) {
  note("login " + to_string(result.code));
  if (on_login) on_login(*this, result);
}

void TestChat::onPeopleJoinCallback(uint64_t uid, const PeopleJoinInfo&) {
  note("join " + to_string(uid));
}

void TestChat::onPeopleLeaveCallback(uint64_t uid, LeaveType) {
  note("leave " + to_string(uid));
}

void TestChat::onEngineLogCallback(uint32_t, const char*, uint32_t, const char* format,
                                   va_list arguments) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  ++log_records;
}

void TestChat::onPublishResultCallback(const PerLayer<qal::VoVideoProfile>& layers, int code) {
  note("published " + to_string(layers.size()) + " " + to_string(code));
}

void TestChat::onSubscribeResultCallback(uint64_t uid, const VideoSimulcastRes& layer, int code) {
  note("subscribed " + to_string(uid) + " " + to_string(static_cast<int>(layer)) + " " +
       to_string(code));
}

void TestChat::onSubscribeAudioResultCallback(int code) {
  note("audio " + to_string(code));
}

void TestChat::onRemotePublishCallback(uint64_t uid, std::list<VideoSimulcastRes>) {
  note("publishes " + to_string(uid));
  if (on_remote_publish) on_remote_publish(*this, uid);
}

void TestChat::onRemoteSubscribeCallback(std::list<qal::VoVideoRemoteSubInfo> layers) {
  for (const auto& layer : layers) note("wanted " + to_string(static_cast<int>(layer.layer)));
}

void TestChat::OnVideoData(std::span<const uint8_t> frame, uint64_t, uint32_t, uint32_t,
                           bool decode_only) {
  if (decode_only) return;
  if (VideoFrameHead::parse(frame)) {
    ++video_frames;
  } else {
    ++broken_frames;
  }
}

}  // namespace plax::test
