// A call that reaches no engine: it tells what the manager asked of it, and answers its login as
// the test says.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "base/thread/post_task.h"
#include "sdk/channel/call_control.h"

namespace plax::test {

// Tests read this object while the threads of the manager write to it. Single values are therefore
// atomics, and the list and the audio that can't be are kept under mutex_.
class FakeCall : public CallControl {
 public:
  FakeCall(VideoChatInfo info, CallEvents events, int login_code,
           std::function<void(int thread)> on_destroyed)
      : info_(std::move(info)),
        events_(std::move(events)),
        login_code_(login_code),
        on_destroyed_(std::move(on_destroyed)) {}
  // Runs on whichever thread lets go of the last reference, and reports that thread's identifier,
  // so a test can check where a call ended. The callback may be empty, and calling an empty
  // std::function would throw.
  ~FakeCall() override {
    if (on_destroyed_) on_destroyed_(ubrik::ThreadMap::CurrentIdentifier());
  }

  // These two references stay valid only as long as the call does, so a test must hold the call
  // while it uses them.
  const VideoChatInfo& info() const { return info_; }
  const CallEvents& events() const { return events_; }
  bool audience() const { return audience_; }
  bool muted() const { return muted_; }

  void SetAutoPubSubVideo(bool publish, bool subscribe) override {
    auto_publish_ = publish;
    auto_subscribe_ = subscribe;
  }
  void SetAutoSubAudio(bool) override {}
  // Stands in for the whole login: the code given at construction goes straight to on_connect with
  // the cid of the join data. With code 200 and cid 1001 the application hears a login event for
  // 1001; with 10999 it hears an error.
  void CreateEngine() override {
    post_event(events_.on_connect,
               ConnectResult{.code = login_code_, .channel_id = static_cast<uint64_t>(info_.cid)});
  }
  // Reports success each time, and the count tells how many of the relogins asked for got as far
  // as the call.
  bool ReloginClientSession() override {
    ++relogins_;
    return true;
  }
  void SetTraceLog(bool enable) override { trace_log_.change(enable); }
  uint64_t uid() const override { return info_.uid; }
  uint64_t channel_id() const override { return info_.cid; }
  std::string turn_token() const override { return info_.turn_token; }
  int simulcast_mode() const override { return simulcast_mode_; }
  bool IsBypassPushing() const override { return false; }
  ConnectCommonInfo GetConnectCommonInfo() const override { return {}; }
  void SetVoipMode(CallMode) override {}
  void SetAudience(bool audience) override { audience_ = audience; }
  // The value is stored before the count goes up, so a test that sees the new count also sees a
  // value at least as new.
  void SetAudioMute(bool mute) override {
    muted_ = mute;
    ++mute_changes_;
  }
  void SetCameraStarted(bool started) override { camera_started_.change(started); }
  void SetAutoRotateRemoteVideo(bool rotate) override {
    rotate_ = rotate;
    ++rotate_changes_;
  }
  void SetCustomAudio(bool) override {}
  void SetCustomVideo(bool) override {}
  bool custom_video() const override { return true; }
  void SetVideoFrameDestScaleType(int) override {}
  // Gives tests a quality that is refused: 7 is accepted, 9 is not.
  bool SetVideoQuality(int quality) override { return quality <= 7; }
  bool SetVideoBitrate(int) override { return true; }
  void SetVideoFrameRate(int code) override { frame_rate_code_ = code; }
  void SetVideoEncodeRateType(int) override {}
  void SetVideoAdaptiveStrategy(int strategy) override { strategy_ = strategy; }
  bool UpdateRtmpUrl(const std::string&) override { return false; }
  // Uids are appended as they come, with no check for duplicates: {1, 2, 1} is kept as three
  // entries. With black false the list stays as it was.
  void SetMembersBlack(const std::vector<uint64_t>& uids, bool black, bool) override {
    const std::lock_guard lock(mutex_);
    if (black) black_.insert(black_.end(), uids.begin(), uids.end());
  }
  // The list is returned as a copy made under the lock. Only the audio side has entries; the video
  // side is empty.
  std::vector<uint64_t> GetBlackList(bool audio) const override {
    const std::lock_guard lock(mutex_);
    return audio ? black_ : std::vector<uint64_t>{};
  }
  void SetMemberAccounts(const std::map<uint64_t, std::string>&) override {}
  uint64_t GetUidByAccount(const std::string&) const override { return 0; }
  // Like the other publish and subscribe methods, this runs the callback before it returns, on the
  // caller's thread and with code 0, so done must not be empty.
  void PublishVideo(const PubSubResultCallback& done) override {
    done(PLAX_NOTIFY_PUBLISH_VIDEO, 0, PLAX_PUBSUB_AUTOMATIC, "");
  }
  void UnpublishVideo(const PubSubResultCallback& done) override {
    done(PLAX_NOTIFY_UNPUBLISH_VIDEO, 0, PLAX_PUBSUB_AUTOMATIC, "");
  }
  void SubscribeVideo(uint64_t uid, VideoSimulcastRes, const PubSubResultCallback& done) override {
    done(PLAX_NOTIFY_SUBSCRIBE_VIDEO, uid, PLAX_PUBSUB_ACCEPTED, "");
  }
  void UnsubscribeVideo(uint64_t uid, const PubSubResultCallback& done) override {
    done(PLAX_NOTIFY_UNSUBSCRIBE_VIDEO, uid, PLAX_PUBSUB_ACCEPTED, "");
  }
  void SubscribeAudio(bool, const PubSubResultCallback& done) override {
    done(PLAX_NOTIFY_SUBSCRIBE_AUDIO, 0, PLAX_PUBSUB_ACCEPTED, "");
  }
  bool StartMp4Record(uint64_t, const std::string&, const Mp4RecordOptions&) override {
    return true;
  }
  bool StopMp4Record(uint64_t, RecordStopCallback) override { return false; }
  bool IsMp4Recording(uint64_t) const override { return false; }
  PLAXRecordCode StartAudioRecord(const std::string&) override { return PLAX_RECORD_STARTED; }
  bool StopAudioRecord(RecordStopCallback) override { return false; }
  bool IsAudioRecording() const override { return false; }
  void OnCaptureVideoFrame(const std::shared_ptr<const PicRegion>&) override {}
  // Takes the audio out and leaves an empty value behind, so each set_playout is heard once and a
  // second pull finds nothing.
  PlayoutAudio GetAudioPlayData() override {
    const std::lock_guard lock(mutex_);
    return std::exchange(playout_, {});
  }

  // Replaces audio that has not been pulled yet; it does not queue behind it.
  void set_playout(PlayoutAudio audio) {
    const std::lock_guard lock(mutex_);
    playout_ = std::move(audio);
  }

  std::atomic<bool> auto_publish_ = false;
  std::atomic<bool> auto_subscribe_ = false;
  // Starts at -1, which tells a code that was never set from a real one such as 0. The same holds
  // for strategy_.
  std::atomic<int> frame_rate_code_ = -1;
  std::atomic<int> strategy_ = -1;
  std::atomic<int> simulcast_mode_ = 0;
  // Starts as true, so that a change to false can be seen.
  std::atomic<bool> rotate_ = true;
  std::atomic<int> rotate_changes_ = 0;
  std::atomic<int> mute_changes_ = 0;
  std::atomic<int> relogins_ = 0;
  // A switch of the call, with how often it was set.
  struct Switch {
    std::atomic<bool> on = false;
    std::atomic<int> changes = 0;
    // The value goes first, for the same reason as in SetAudioMute.
    void change(bool value) {
      on = value;
      ++changes;
    }
  };
  Switch trace_log_;
  Switch camera_started_;

 private:
  // Fixed at construction, so this and the three constants after it are read without a lock.
  const VideoChatInfo info_;
  const CallEvents events_;
  const int login_code_;
  const std::function<void(int thread)> on_destroyed_;
  std::atomic<bool> audience_ = false;
  std::atomic<bool> muted_ = false;
  // Guards black_ and playout_. It is mutable because GetBlackList is const and still has to lock.
  mutable std::mutex mutex_;
  std::vector<uint64_t> black_;
  PlayoutAudio playout_;
};

}  // namespace plax::test
