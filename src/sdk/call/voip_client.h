#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/thread/repeat_timer.h"
#include "base/weak_callback.h"
#include "sdk/call/call_counters.h"
#include "sdk/call/call_events.h"
#include "sdk/call/call_recorder.h"
#include "sdk/call/call_settings.h"
#include "sdk/call/call_transport.h"
#include "sdk/call/decode_threads.h"
#include "sdk/call/member_manager.h"

namespace plax {

class AudioWorkMng;
class PlaxVoipAudioSender;
class PlayoutMixer;
class VoipVideoReceiver;
class VoipVideoSender;

struct PlayoutAudio {
  Pcm pcm;  // Mono, at plax_audio::GetApmSampleRate().
  int64_t time_ms = 0;
};

// The media of one call on the SDK's side: its members with their receivers, the senders, the
// playout mix, the recordings and the statistics. The controller derives from it and connects it to
// the engine.
//
// It may be made on any thread. From then on it belongs to the call's thread
// (thread_id::kVoipClient), the destructor included, except for what is marked "any thread".
class VoipClient : public CallTransport, protected ubrik::SupportWeakCallback {
 public:
  VoipClient(bool meeting_mode, CallEvents events);
  ~VoipClient() override;

  // Starts sending audio, the playout and the periodic reports; on a thread with a message loop,
  // which then runs the reports.
  void Start();
  bool started() const { return started_; }
  // Stops sending audio and the reports. Members and recordings stay.
  void StopAudioSend();

  // Members. In a two-party call a join replaces whoever was there.
  void OnPeopleJoin(uint64_t uid);
  void OnPeopleLeave(uint64_t uid, LeaveType type);
  size_t member_count() const { return members_->count(); }

  // Media from the engine. Any thread.
  void OnAudioPacket(uint64_t uid, uint32_t packet_id, uint32_t size, uint32_t frame_type,
                     int codec_type, uint32_t sample_rate_index, uint16_t level);
  void OnVideoPacket(ByteView frame, uint64_t uid, uint32_t frame_id, bool decode_only);

  // Black lists and accounts outlast a member's presence. Any thread.
  void SetMemberBlack(uint64_t uid, bool black, bool audio);
  void SetMembersBlack(const std::vector<uint64_t>& uids, bool black, bool audio);
  bool IsMemberBlack(uint64_t uid, bool audio) const;
  std::vector<uint64_t> GetBlackList(bool audio) const;
  // A uid keeps the first account that it was given.
  void SetMemberAccounts(const std::map<uint64_t, std::string>& accounts);
  // 0 for an unknown account.
  uint64_t GetUidByAccount(const std::string& account) const;
  std::string GetAccountByUid(uint64_t uid) const;

  // Switches. Any thread.
  void SetAudioMute(bool mute) { settings_.audio.muted = mute; }
  void SetCameraStarted(bool started) { camera_started_ = started; }
  bool camera_started() const { return camera_started_; }
  void SetCustomAudio(bool custom);
  bool custom_audio() const { return settings_.audio.custom; }
  void SetCustomVideo(bool custom);
  bool custom_video() const { return settings_.video.custom; }
  void SetAutoRotateRemoteVideo(bool rotate);
  bool IsAudience() const { return settings_.IsAudience(); }
  bool meeting_mode() const { return settings_.meeting; }
  // The PLAXChatSimulcastMode in effect.
  int simulcast_mode() const { return settings_.video.simulcast_mode; }

  virtual void SetAudience(bool audience);
  // A PLAXChatVideoQuality; false when it is refused.
  virtual bool SetVideoQuality(int quality);
  // A PLAXChatVideoFrameRate.
  virtual void SetVideoFrameRate(int code);
  // Only logs.
  void SetVideoEncodeRateType(int type);
  // A PLAXChatVideoFrameScaleType; others change nothing.
  bool SetVideoFrameDestScaleType(int type);
  // `mode` as VoipVideoSender::SetDropFrame. Any thread.
  void SetVideoDropFrame(bool drop, int mode, VideoSimulcastRes layer);

  // What was played since the last pull. Without a playing device the pull does the mixing itself,
  // so it must come regularly. Any thread.
  PlayoutAudio GetAudioPlayData();

  // Recordings; uid 0 is the local user. False when one runs already, the member is not there or
  // the file cannot be made.
  bool StartMP4Record(uint64_t uid, const std::string& path, const Mp4RecordOptions& options);
  // False, and `done` is dropped, when there is nothing to stop.
  bool StopMP4Record(uint64_t uid, RecordStopCallback done = {});
  bool IsMP4Recording(uint64_t uid) const;
  PLAXRecordCode StartAudioRecord(const std::string& path);
  bool StopAudioRecord(RecordStopCallback done = {});
  bool IsAudioRecording() const;

  // One statistics cycle at `now_ms`; the timer runs it every two seconds.
  void RunStatisticsCycle(int64_t now_ms);
  // The volume report; the timer runs it every 200 ms.
  void ReportVolumes();

 protected:
  // Closes the recordings, removes the members and waits for the media threads to let go. A derived
  // class calls it first in its destructor, while its overrides still work.
  void Shutdown();

  // At the end of Start.
  virtual void InitPubSub() {}
  // Before a member is removed; 0 stands for all.
  virtual void OnMemberRemoved(uint64_t /*uid*/) {}
  // Every two seconds from Start on.
  virtual void OnStaticInfo(RxTxSample) {}

  void SetAudioScene(int scene);
  // Hands a picture to the published layers; false when none took it. Any thread.
  bool PushVideoFrame(const std::shared_ptr<const PicRegion>& picture);
  // Null for an unknown layer. Any thread.
  VoipVideoSender* GetVideoSender(VideoSimulcastRes layer) const;
  template <typename Function>
  void ForEachVideoSender(Function function) const {
    for (const auto& sender : video_senders_) function(*sender);
  }
  std::shared_ptr<VoipVideoReceiver> GetVideoReceiver(uint64_t uid) const;

  const CallEvents& events() const { return events_; }
  CallSettings& settings() { return settings_; }
  const CallSettings& settings() const { return settings_; }
  VoipMemberManager& members() const { return *members_; }
  CallMediaTotals& totals() { return totals_; }
  const VideoReceiveTotals& video_receive_totals() const { return video_receive_totals_; }
  const AudioReceiveTotals& audio_receive_totals() const { return audio_receive_totals_; }

 private:
  void RemoveMember(uint64_t uid);
  void ReleaseMembers(MemberList removed);
  // What the members' receivers, but `except`, put on each decode thread.
  DecodeThreadPool::Loads MeasureDecodeLoads(const VoipVideoReceiver* except) const;

  const CallEvents events_;
  CallSettings settings_;
  std::atomic<bool> camera_started_ = false;
  std::atomic<bool> started_ = false;
  bool shut_down_ = false;

  CallMediaTotals totals_;
  std::mutex totals_mutex_;  // Guards the receive totals.
  VideoReceiveTotals video_receive_totals_;
  AudioReceiveTotals audio_receive_totals_;

  const std::shared_ptr<AudioWorkMng> audio_work_;
  const std::unique_ptr<VoipMemberManager> members_;
  const std::unique_ptr<CallRecorder> recorder_;
  const std::unique_ptr<PlayoutMixer> playout_;
  const std::unique_ptr<PlaxVoipAudioSender> audio_sender_;
  std::vector<std::shared_ptr<VoipVideoSender>> video_senders_;  // By layer; fixed.
  const std::unique_ptr<DecodeThreadPool> decode_threads_;

  int64_t last_cycle_ms_ = 0;
  std::atomic<int> local_level_ = 0;  // Loudest sent since the last cycle.
  RepeatTimer statistics_timer_;
  RepeatTimer volume_timer_;
};

}  // namespace plax
