// Hosts of an engine for the tests: QuietChat ignores all that the engine says, TestChat keeps it.
#pragma once

#include <plax/engine.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "test_sink.h"

namespace plax::test {

// What a host of the stand-in's relay at `relay` ("ip:port") configures.
qal::VoMediaEngineConfig engine_config(uint64_t uid, const std::string& relay,
                                       const std::string& log_dir);

// IgnoresSinkEvents already empties the engine sink's own events; the overrides here do the same
// for the client-level ones, so a derived host overrides only what it wants to see.
class QuietChat : public IgnoresSinkEvents<IClientChat> {
 public:
  QuietChat() = default;
  explicit QuietChat(qal::VoMediaEngineConfig config) { config_ = std::move(config); }
  // The engine goes down here, while virtual calls still reach these handlers. For a TestChat this
  // is the second DestroyEngine() call, so that call must tolerate being repeated.
  ~QuietChat() override { DestroyEngine(); }

  // Also gives the session its rate settings, without which its login waits.
  int CreateEngine();
  Session_PLAX* session_handle() const { return session(); }

  void OnVideoData(std::span<const uint8_t>, uint64_t, uint32_t, uint32_t, bool) override {}
  void OnKeyFrameRequest(uint32_t, VideoSimulcastRes) override {}
  void OnQosVideoLayer(uint32_t, uint32_t, VideoSimulcastRes) override {}
  void OnTextNotify(const std::string&, uint64_t, uint32_t) override {}
  void OnProtocolIncompatible(uint32_t) override {}
  void OnP2pState(LinkType) override {}
  void OnNetstatChange(uint64_t, int16_t, const NetstatInfo&) override {}
  void OnEchoNotify(NetType) override {}
  void OnBandwidthNotify() override {}
  void OnVideoBitrateChange(uint32_t, int, float, VideoSimulcastRes) override {}
  void OnRtmpStartResult(int) override {}
  void OnRtmpStopResult(int) override {}
  void OnReloginNotify(uint16_t) override {}
  void OnReloginRequest(const std::string&, bool) override {}
};

// Notes the engine's events as short texts ("login 200", "join 7", ...) and counts the frequent
// ones. Thread-safe.
class TestChat : public QuietChat {
 public:
  using QuietChat::QuietChat;
  // Must not be left to ~QuietChat: mutex_ and events_ are destroyed before that destructor runs,
  // so an event arriving from an engine thread in between would be noted into dead members.
  ~TestChat() override { DestroyEngine(); }

  std::vector<std::string> events() const;
  size_t count(const std::string& event) const;
  [[nodiscard]] bool await(const std::string& event, size_t times = 1) const;

  // Runs on the engine's thread when the login answer comes.
  std::function<void(TestChat&, const LoginResInfo&)> on_login;
  // Assign this hook and on_login before the engine can deliver events: std::function is not
  // synchronized, and the private mutex_ cannot guard the assignment.
  std::function<void(TestChat&, uint64_t uid)> on_remote_publish;

  // Atomic so that a test can read the counters while an engine thread raises them. They do not
  // change together: encoded_frames can already be up while encoded_bytes is not.
  std::atomic<int> audio_packets = 0;
  std::atomic<int> encoded_frames = 0;
  std::atomic<int> encoded_bytes = 0;
  std::atomic<int> encoded_ms = 0;
  std::atomic<int> log_records = 0;
  std::atomic<int> video_frames = 0;
  std::atomic<int> broken_frames = 0;  // whose head does not read

  void onLoginCallback(const LoginResInfo& result) override;
  void onPeopleJoinCallback(uint64_t uid, const PeopleJoinInfo& member) override;
  void onPeopleLeaveCallback(uint64_t uid, LeaveType type) override;
  void onLogoutCallback() override { note("logout"); }
  void onAudioPacketCallback(uint64_t, uint32_t, uint32_t, uint32_t, int, uint32_t,
                             uint16_t) override {
    ++audio_packets;
  }
  void onAudioEncodedCallback(int length_ms, int size) override {
    // A call without output leaves all three counters alone: (20, 120) and then (20, 0) give one
    // frame, 120 bytes and 20 ms.
    if (size > 0) ++encoded_frames, encoded_bytes += size, encoded_ms += length_ms;
  }
  // The implicit this counts as argument 1, which makes format the fifth; the 0 says that the
  // values come as a va_list and cannot be checked against it.
  [[gnu::format(printf, 5, 0)]] void onEngineLogCallback(uint32_t, const char*, uint32_t,
                                                         const char* format,
                                                         va_list arguments) override;
  void onPublishResultCallback(const PerLayer<qal::VoVideoProfile>& layers, int code) override;
  void onSubscribeResultCallback(uint64_t uid, const VideoSimulcastRes& layer, int code) override;
  void onSubscribeAudioResultCallback(int code) override;
  void onRemotePublishCallback(uint64_t uid, std::list<VideoSimulcastRes> layers) override;
  void onRemoteSubscribeCallback(std::list<qal::VoVideoRemoteSubInfo> layers) override;
  void OnVideoData(std::span<const uint8_t> frame, uint64_t uid, uint32_t frame_id,
                   uint32_t frame_kind, bool decode_only) override;

 private:
  void note(const std::string& event);

  // Mutable so that the const readers above can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace plax::test
