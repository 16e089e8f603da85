// A call client whose engine is a fake, with the SDK threads that a call uses.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/thread/framework_thread.h"
#include "base/thread/thread_id.h"
#include "sdk/call/video_receiver.h"
#include "sdk/call/video_sender.h"
#include "sdk/call/voip_client.h"

namespace plax::test {

// The work threads of the call part, for the life of a test.
class CallThreads {
 public:
  CallThreads() {
    for (const int id :
         {thread_id::kVideoChat, thread_id::kAudioEncode, thread_id::kVideoEncodeFirst,
          thread_id::kVideoEncodeFirst + 1, thread_id::kVideoEncodeFirst + 2,
          thread_id::kVoipClient, thread_id::kMp4}) {
      threads_.push_back(std::make_unique<WorkThread>(id, "test " + std::to_string(id)));
      threads_.back()->StartWithLoop();
    }
  }
  ~CallThreads() {
    for (auto& thread : threads_) thread->Stop();
  }

  // Runs `task` on the thread and waits for it.
  static void RunOn(int id, std::function<void()> task) {
    std::atomic<bool> done = false;
    ubrik::PostTask(id, [&] {
      task();
      done = true;
    });
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 private:
  std::vector<std::unique_ptr<WorkThread>> threads_;
};

// Sends what its senders encode to `on_frame`, and hands its receivers a tone of its own for each
// member.
class FakeCall : public VoipClient {
 public:
  FakeCall(bool meeting, CallEvents events) : VoipClient(meeting, std::move(events)) {}
  ~FakeCall() override { Shutdown(); }

  using VoipClient::GetVideoReceiver;
  using VoipClient::GetVideoSender;
  using VoipClient::PushVideoFrame;
  using VoipClient::settings;
  using VoipClient::totals;

  void SendVideoFrame(OutgoingVideoFrame frame) override {
    std::function<void(OutgoingVideoFrame)> sink;
    {
      std::lock_guard lock(mutex_);
      sink = on_frame;
    }
    if (sink) sink(std::move(frame));
  }

  // Constant samples of the member's value, 10 ms at 16 kHz.
  bool GetEngineAudioData(uint64_t uid, AudioFrameInfo& info, std::span<int16_t> buffer,
                          bool) override {
    std::lock_guard lock(mutex_);
    const auto found = member_values.find(uid);
    if (found == member_values.end()) return false;
    info.sample_rate_hz = 16000;
    info.channels = 1;
    info.length_ms = 10;
    // A square wave of 400 Hz.
    for (int i = 0; i < 160; ++i) {
      buffer[i] = static_cast<int16_t>((phase_++ / 20) % 2 ? found->second : -found->second);
    }
    return true;
  }

  // The frame rates that senders asked the engine about.
  int GetLayerBitrate(VideoSimulcastRes, PictureSize, int fps) override {
    std::lock_guard lock(mutex_);
    layer_bitrate_fps.push_back(fps);
    return 500;
  }

  void OnStaticInfo(RxTxSample sample) override {
    std::lock_guard lock(mutex_);
    samples.push_back(std::move(sample));
  }

  void SetFrameSink(std::function<void(OutgoingVideoFrame)> sink) {
    std::lock_guard lock(mutex_);
    on_frame = std::move(sink);
  }

  std::mutex mutex_;
  std::function<void(OutgoingVideoFrame)> on_frame;
  std::vector<int> layer_bitrate_fps;
  std::map<uint64_t, int> member_values;
  std::vector<RxTxSample> samples;
  int64_t phase_ = 0;
};

}  // namespace plax::test
