/*
 * Applies settings to the call, sends its pictures and sound and answers queries about what it
 * receives. Settings are stored and also passed to the engine or session where one exists, so
 * those made early take effect when the engine is created. Changes to mode, role or quality end
 * with a new check of the publication. Captured pictures go to the published senders, while
 * encoded frames enter at SendVideoFrame and reach the session on the call's thread.
 */
#include "base/engine_log.h"
#include "base/sdk_log.h"
#include "base/system_info.h"
#include "base/time_util.h"
#include "engine/session/session_plax.h"
#include "sdk/call/video_receiver.h"
#include "sdk/call/video_sender.h"
#include "sdk/call/voip_control_util.h"
#include "sdk/cloud/event_track.h"
#include "sdk/config/plax_config.h"

namespace plax {

// The constructor gives this to login_ as its relogin step. False means that no attempt is under
// way: there is no engine, or it answered with something other than 0.
bool VoipControlUtil::ReloginClientSession() {
  log_info("relogin client session");
  qal::VoMediaEngine* engine = GetQalImpl();
  if (!engine_ready_ || !engine) return false;
  return engine->Relogin(1) == 0;
}

// Only the host of a live push may change its address, and an empty one is refused. False can also
// mean that the address was stored but no session was there to take it.
bool VoipControlUtil::UpdateRtmpUrl(const std::string& url) {
  if (url.empty() || !config_.live.is_host) return false;
  // Kept even without a session: the reports and a later engine name the new address.
  config_.live.rtmp_url = url;
  if (!engine_ready() || !session()) return false;
  session()->update_rtmp_url(url);
  return true;
}

void VoipControlUtil::SetTraceLog(bool enable) {
  config_.log_level = 6;
  // Tracing uses 8. Without it the level falls back to 7 when the library itself logs at 6, and to
  // 6 otherwise.
  const uint32_t level = enable ? 8 : PLAXConfig::GetInstance()->client().log_level == 6 ? 7 : 6;
  if (session()) engine_logger().set_level(level);
}

// The publication is checked last, when config_, the client chat and channel_mode_ agree on the
// new mode; OnCaptureVideoFrame tests the last of these for every picture.
void VoipControlUtil::SetVoipMode(CallMode mode) {
  config_.call_mode = mode;
  IClientChat::SetVoipMode(mode);
  channel_mode_ = mode;
  pub_sub_.CheckVideoPublish();
}

// The role is kept in config_ even without a session, and the publication is checked once it is in
// place everywhere.
void VoipControlUtil::SetAudience(bool audience) {
  VoipClient::SetAudience(audience);
  config_.audience = audience;
  if (engine_ready() && session()) session()->set_audience_mode(audience);
  pub_sub_.CheckVideoPublish();
}

// A quality that the base class refuses changes nothing. Otherwise the senders get their new
// limits before the publication is checked against the same quality model.
bool VoipControlUtil::SetVideoQuality(int quality) {
  if (!VoipClient::SetVideoQuality(quality)) return false;
  log_info("{0} {1}", "SetVideoQuality", quality);
  ForEachVideoSender([this](VoipVideoSender& sender) {
    sender.set_size_limit(settings().video.quality.GetSimulcastLayerSize(sender.layer()));
  });
  pub_sub_.CheckVideoPublish();
  return true;
}

void VoipControlUtil::SetVideoFrameRate(int code) {
  VoipClient::SetVideoFrameRate(code);
  ResetSenderBitrates();
}

// Does nothing until the session runs. A sender whose encode size still has a zero side gives no
// basis for a bitrate and is passed over.
void VoipControlUtil::ResetSenderBitrates() {
  if (!session_running_) return;
  const float fps = static_cast<float>(settings().video.frame_rate.load());
  ForEachVideoSender([fps](VoipVideoSender& sender) {
    const PictureSize size = sender.encode_size();
    if (size.width > 0 && size.height > 0) sender.ResetBitrate(size, fps);
  });
}

// Takes 0, for no limit, or 100,000 to 5,000,000 bits per second; anything else leaves the earlier
// limit in force. The engine counts in kilobits: 1,500,000 is passed as 1500, and 0 as -1. Before
// the engine is ready the value is only stored, and CreateEngine applies it.
bool VoipControlUtil::SetVideoBitrate(int bps) {
  log_info("{0} {1}", "set video bitrate", bps);
  EventTrackStatistic::GetInstance()->SetItem(TrackedFeature::kVideoMaxEncodeBitrate, 1, bps);
  if (bps != 0 && (bps < 100'000 || bps > 5'000'000)) return false;
  settings().video.max_bitrate_bps = bps;
  if (engine_ready()) SetVideoRateThreshold(bps == 0 ? -1 : bps / 1000);
  return true;
}

void VoipControlUtil::SetVideoAdaptiveStrategy(int strategy) {
  // The exchange stores and compares in one step. Setting the same strategy again therefore does
  // not reset the rate control of a running call.
  const bool changed = video_adaptive_strategy_.exchange(strategy) != strategy;
  settings().video.encode_mode = strategy;
  EventTrackStatistic::GetInstance()->SetItem(TrackedFeature::kVideoAdaptiveStrategy, 1, strategy);
  if (!changed || !engine_ready()) return;
  ResetQosInfo();
  // The rate of a layer at its size comes from the quality model, which the strategy chooses.
  ResetSenderBitrates();
}

// Modes 0, 2 and 3 start with the short frame code and sample rate index 3, which is 48 kHz in the
// AAC table; any other mode gets index 8, which is 16 kHz. InitAudioEncodeParam later replaces
// both values.
void VoipControlUtil::SetAudioMode(int mode) {
  SetAudioScene(mode);
  const bool hd = mode == 0 || mode == 2 || mode == 3;
  settings().audio.frame_size_code = hd ? 1 : 3;
  settings().audio.sample_rate_index = hd ? 3 : 8;
}

// True means that the call took the picture, not that it was encoded: it is also returned when no
// layer is published. One picture is offered to each published sender, so with three layers of
// which one refuses, captured_frames and refused_frames both grow by 1.
bool VoipControlUtil::OnCaptureVideoFrame(const std::shared_ptr<const PicRegion>& picture) {
  if (!picture || picture->GetDataSize() == 0 || !session_running_ || IsAudience() ||
      channel_mode_ != CallMode::kVideo) {
    return false;
  }
  CallMediaTotals& counters = totals();
  ++counters.captured_frames;
  counters.capture_width = picture->width;
  counters.capture_height = picture->height;
  ForEachVideoSender([&](VoipVideoSender& sender) {
    if (sender.published() && !sender.OnVideoFrame(picture)) ++counters.refused_frames;
  });
  return true;
}

void VoipControlUtil::PublishVideo(const PubSubResultCallback& done) {
  pub_sub_.PublishVideo(done);
}

void VoipControlUtil::UnpublishVideo(const PubSubResultCallback& done) {
  pub_sub_.UnpublishVideo(done);
}

void VoipControlUtil::SubscribeVideo(uint64_t uid, VideoSimulcastRes layer,
                                     const PubSubResultCallback& done) {
  pub_sub_.SubscribeVideo(uid, layer, done);
}

void VoipControlUtil::UnsubscribeVideo(uint64_t uid, const PubSubResultCallback& done) {
  pub_sub_.UnsubscribeVideo(uid, done);
}

void VoipControlUtil::SubscribeAudio(bool subscribe, const PubSubResultCallback& done) {
  pub_sub_.SubscribeAudio(subscribe, done);
}

void VoipControlUtil::SendVideoFrame(OutgoingVideoFrame frame) {
  // The frame is moved into the task, which owns it until it has been sent.
  PostToCallThread([this, frame = std::move(frame)] { SendVideoFrameOnCallThread(frame); });
}

// The checks belong here and not in SendVideoFrame, since the session may end between posting and
// running. A frame that fails them is dropped and not counted.
void VoipControlUtil::SendVideoFrameOnCallThread(const OutgoingVideoFrame& frame) {
  if (!session_running_ || !engine_ready() || !session() || !session()->is_logged_in()) return;
  session()->send_video_packet(frame.data, {frame.layer, frame.key, frame.processing_ms});
  LayerCounters& layer = totals().layers[static_cast<size_t>(layer_index(frame.layer))];
  layer.last_width = frame.size.width;
  layer.last_height = frame.size.height;
  ++layer.frames_sent;
  // Widened before the multiplication, so that it is done in 64 bits: 1,500 bytes add 12,000.
  layer.bits_sent += static_cast<int64_t>(frame.data.size()) * 8;
  ++totals().video_frames_sent;
}

void VoipControlUtil::OnVideoEncodeSkipped(VideoSimulcastRes layer) {
  PostToCallThread([this, layer] {
    // Counted on the same thread as the frames sent, and only while the session runs.
    if (session_running_) ++totals().layers[static_cast<size_t>(layer_index(layer))].frames_skipped;
  });
}

int VoipControlUtil::GetLayerBitrate(VideoSimulcastRes layer, PictureSize size, int fps) {
  if (!engine_ready() || !session()) return 0;
  return static_cast<int>(
      session()->get_set_bitrate_by_resolution(layer, {size.width, size.height, fps}));
}

void VoipControlUtil::SendAudioData(const AudioFrameInfo& info, PcmView pcm) {
  if (!session_running_ || IsAudience() || !engine_ready()) return;
  GetQalImpl()->SendAudioData(info, pcm);
}

bool VoipControlUtil::GetEngineAudioData(uint64_t uid, AudioFrameInfo& info,
                                         std::span<int16_t> buffer, bool play) {
  if (!engine_ready()) return false;
  int length_ms = static_cast<int>(info.length_ms);
  const bool ok = GetQalImpl()->GetAudioRecData(uid, &info, buffer, &length_ms, play) == 0;
  // length_ms goes in with the caller's value and comes back with the engine's. The engine's
  // number is signed, so a negative one is raised to 0 first; stored as unsigned, -20 would become
  // a huge length.
  info.length_ms = static_cast<uint32_t>(std::max(0, length_ms));
  return ok;
}

void VoipControlUtil::SetVideoReceiveEnabled(uint64_t uid, bool enable) {
  if (engine_ready() && session()) session()->enable_video_jitterbuffer(uid, enable);
}

// The session's layer for this member must be the one that pub_sub_ holds as subscribed. If there
// is none, or the two differ, the request is logged and dropped.
void VoipControlUtil::RequestRemoteKeyFrame(uint64_t uid) {
  if (!engine_ready() || !session()) return;
  const int wanted = pub_sub_.GetSubscribedVideoLayer(uid);
  const std::optional<VideoSimulcastRes> layer = session()->subscribed_layer(uid);
  if (!layer) {
    ELOG(kError, "[VOIP]request_keyframe error. not find client_id");
  } else if (layer_index(*layer) != wanted) {
    ELOG(kError, "[VOIP]request_keyframe error. not find video_simulcast_res");
  } else {
    session()->video_jb_call(uid);
  }
}

bool VoipControlUtil::GetAudioRecvStat(uint64_t uid, AudioRecvStatInfo& info) {
  // The readiness test stands first, so GetQalImpl is not dereferenced before there is an engine.
  return engine_ready() && GetQalImpl()->GetStatInfo(qal::kStatAudio, uid, &info, sizeof info) == 0;
}

bool VoipControlUtil::GetVideoRecvStat(uint64_t uid, VideoRecvStatInfo& info) {
  return engine_ready() && GetQalImpl()->GetStatInfo(qal::kStatVideo, uid, &info, sizeof info) == 0;
}

VideoJitterStatInfo VoipControlUtil::GetVideoJitterStat(uint64_t uid) {
  if (!engine_ready() || !session()) return {};
  return session()->get_video_jitter_stat(uid);
}

// ---- What publishing depends on ----

qal::VoVideoProfile VoipControlUtil::LayerProfile(VideoSimulcastRes layer) const {
  // Built anew on each call, so a changed quality or frame rate shows at the next check of the
  // publication.
  const PictureSize size = settings().video.quality.GetSimulcastLayerSize(layer);
  return {size.width, size.height, settings().video.frame_rate};
}

bool VoipControlUtil::network_available() const {
  return IsNetworkAvailable();
}

void VoipControlUtil::NotifyPubSub(PLAXChatPubSubNotifyType type, uint64_t uid, int code,
                                   const std::string& data) {
  post_event(events().on_pub_sub_notify, type, uid, code, data);
}

}  // namespace plax
