#include "sdk/channel/received_media.h"

#include <vector>

#include "base/json.h"
#include "base/sdk_log.h"
#include "base/thread/post_task.h"
#include "base/thread/thread_id.h"
#include "media/dsp/apm_loader.h"
#include "media/picture/frame_conversion.h"
#include "sdk/channel/call_control.h"

namespace plax {
namespace {

constexpr int64_t kLongPullMs = 100;

int registered_number(const std::string& json, std::string_view key) {
  const std::optional<Json::Value> root = json::parse_object(json);
  return root ? json::find_exact<int>(*root, key).value_or(0) : 0;
}

}  // namespace

void ReceivedMedia::SetAudioDataCb(const std::string& json, PLAXAudioDataCallback callback,
                                   const void* user_data) {
  log_info("set audio cb {0}, {1}", false, json);
  const int rate = registered_number(json, "sample_rate");
  const std::lock_guard lock(registration_mutex_);
  audio_ = {.callback = callback, .user_data = user_data, .sample_rate = rate};
}

void ReceivedMedia::SetVideoDataCb(const std::string& json, PLAXVideoDataCallback callback,
                                   const void* user_data) {
  log_info("set video cb {0}, {1}", false, json);
  const int subtype = registered_number(json, "subtype");
  const std::lock_guard lock(registration_mutex_);
  video_ = {.callback = callback, .user_data = user_data, .subtype = subtype};
}

bool ReceivedMedia::wants_undecoded_video() const {
  const VideoRegistration registration = video_registration();
  return registration.callback && registration.subtype == PLAX_VIDEO_UNTOUCHED;
}

ReceivedMedia::AudioRegistration ReceivedMedia::audio_registration() const {
  const std::lock_guard lock(registration_mutex_);
  return audio_;
}

ReceivedMedia::VideoRegistration ReceivedMedia::video_registration() const {
  const std::lock_guard lock(registration_mutex_);
  return video_;
}

void ReceivedMedia::PullAudio(CallControl& call) {
  const int mix_rate_hz = plax_audio::GetApmSampleRate();
  // The pull also keeps the mix going when no device plays it.
  PlayoutAudio played = call.GetAudioPlayData();
  const int64_t length_ms = static_cast<int64_t>(played.pcm.size()) * 1000 / mix_rate_hz;
  if (length_ms > kLongPullMs) log_info("!!!audio play get len limit out:{0}(ms)", length_ms);

  const AudioRegistration registration = audio_registration();
  if (played.pcm.empty() || !registration.callback) return;
  const int rate_hz = registration.sample_rate > 0 ? registration.sample_rate : mix_rate_hz;
  Pcm pcm = rate_hz == mix_rate_hz ? std::move(played.pcm)
                                   : resampler_.Resample(played.pcm, mix_rate_hz, rate_hz);
  ubrik::PostTask(thread_id::kVideoChat,
                  MakeWeakClosure([this, pcm = std::move(pcm), time = played.time_ms, rate_hz] {
                    DeliverAudio(pcm, time, rate_hz);
                  }));
}

void ReceivedMedia::DeliverAudio(const Pcm& pcm, int64_t time_ms, int rate_hz) const {
  const AudioRegistration registration = audio_registration();
  if (!registration.callback) return;
  Json::Value description;
  description["sample_rate"] = rate_hz;
  const std::string text = json::compact(description);
  registration.callback(time_ms, reinterpret_cast<const char*>(pcm.data()),
                        static_cast<uint32_t>(pcm.size() * sizeof(int16_t)), text.c_str(),
                        registration.user_data);
}

void ReceivedMedia::OnVideoFrame(std::shared_ptr<const RecVideoInfo> frame) {
  if (!frame) return;
  const std::lock_guard lock(frames_mutex_);
  if (!accepting_frames_) return;
  auto& queue = pending_frames_[frame->uid];
  queue.push_back(std::move(frame));
  if (queue.size() > kMaxQueuedFrames) queue.pop_front();
  if (!drain_scheduled_) drain_scheduled_ = ScheduleDrain();
}

void ReceivedMedia::AcceptVideoFrames(bool accept) {
  const std::lock_guard lock(frames_mutex_);
  accepting_frames_ = accept;
  if (!accept) pending_frames_.clear();
}

void ReceivedMedia::Reset() {
  const std::lock_guard lock(frames_mutex_);
  accepting_frames_ = false;
  pending_frames_.clear();
  drain_scheduled_ = false;
}

bool ReceivedMedia::ScheduleDrain() {
  return ubrik::PostTask(thread_id::kVideoData, MakeWeakClosure([this] { DrainVideoFrames(); }));
}

void ReceivedMedia::DrainVideoFrames() {
  // One picture of each member a pass, so that a busy member cannot starve the others.
  std::vector<std::shared_ptr<const RecVideoInfo>> batch;
  {
    const std::lock_guard lock(frames_mutex_);
    for (auto member = pending_frames_.begin(); member != pending_frames_.end();) {
      if (member->second.empty()) {
        member = pending_frames_.erase(member);
        continue;
      }
      batch.push_back(std::move(member->second.front()));
      member->second.pop_front();
      ++member;
    }
  }
  for (const auto& frame : batch) DeliverVideoFrame(*frame);

  const std::lock_guard lock(frames_mutex_);
  drain_scheduled_ = !pending_frames_.empty() && ScheduleDrain();
}

void ReceivedMedia::DeliverVideoFrame(const RecVideoInfo& frame) const {
  const VideoRegistration registration = video_registration();
  const PicRegion& picture = frame.picture;
  if (!registration.callback || picture.data.empty()) return;

  const auto wanted = static_cast<PixelFormat>(registration.subtype);
  const bool as_it_is = picture.format == wanted || picture.format == PixelFormat::kOpaque;
  Json::Value description;
  description["uid"] = Json::Int64(static_cast<int64_t>(frame.uid));
  if (!frame.account.empty()) description["account"] = frame.account;
  description["subtype"] = static_cast<int>(as_it_is ? picture.format : wanted);
  const std::string text = json::compact(description);

  Bytes converted;
  if (!as_it_is) {
    converted = ConvertVideoFrameFormat(picture.data, picture.width, picture.height, picture.format,
                                        wanted);
  }
  const Bytes& data = as_it_is ? picture.data : converted;
  registration.callback(
      static_cast<uint64_t>(picture.time_ms), reinterpret_cast<const char*>(data.data()),
      static_cast<uint32_t>(data.size()), static_cast<uint32_t>(picture.width),
      static_cast<uint32_t>(picture.height), text.c_str(), registration.user_data);
}

}  // namespace plax
