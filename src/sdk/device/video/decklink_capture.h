// One capture card as a video source and as a microphone at once. Both sides share the card's one
// input stream, which runs while either side is on. Pictures are RGB32; the sound is cut into
// blocks of 10 ms of 16-bit samples at 48 kHz.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/thread/periodic_timer_thread.h"
#include "platform/decklink/driver.h"
#include "sdk/device/audio_in_base.h"
#include "sdk/device/video/decklink_discovery.h"
#include "sdk/device/video/video_source.h"

namespace plax {

// Thread-safe. Starts and stops come from the video and the audio device threads, frames and
// format changes from the driver's thread, sound blocks from a timer thread of its own.
class DeckLink final : public VideoSourceBase, private decklink::InputCallback {
 public:
  // `on_streams_stopped` is told when the last side has stopped, with the device id.
  DeckLink(const DeckLinkDeviceEntry& entry, std::unordered_map<uint32_t, std::string> mode_names,
           std::function<void(const std::string& device_id)> on_streams_stopped);
  ~DeckLink() override;

  // Video side. The card reports no running state of its own.
  std::string GetDeviceId() const override { return device_id_; }
  bool Start(VideoInParam param, VideoFrameCallback on_frame) override;
  bool Stop() override;
  bool IsStarted() const override { return false; }
  VideoCaptureParam GetCaptureParam() const override { return {}; }

  // Audio side, which DeckLinkAudioInput presents as a microphone.
  bool StartAudio(AudioDataCallback callback);
  bool StopAudio();
  bool IsAudioStarted() const;

 private:
  bool Init(int display_mode);
  bool EnableInputs(int display_mode);
  void Uninit();
  bool StopStreams();
  std::string mode_name(uint32_t mode) const;

  void OnFormatChanged(uint32_t events, uint32_t display_mode, uint32_t detected) override;
  void OnFrameArrived(const decklink::VideoFrame* video,
                      const decklink::AudioPacket* audio) override;
  void DeliverVideoFrame(const decklink::VideoFrame& frame);
  int OnAudioTimer();

  const std::shared_ptr<decklink::Card> card_;
  const std::shared_ptr<decklink::Input> input_;
  const std::string display_name_;
  const std::string device_id_;
  const std::unordered_map<uint32_t, std::string> mode_names_;
  const std::function<void(const std::string&)> on_streams_stopped_;
  bool detects_format_ = false;

  // Serialises the starts and stops of both sides. Never taken by the driver's thread, which the
  // driver's own stop may wait for.
  std::mutex control_mutex_;
  // The stream's state, shared with the driver's thread. Never held while calling the driver.
  mutable std::mutex stream_mutex_;
  uint32_t display_mode_ = decklink::kModeNtsc;
  uint32_t pixel_format_ = decklink::kPixelFormatBgra;
  bool streams_running_ = false;
  bool video_started_ = false;
  bool audio_started_ = false;
  int audio_channels_ = 2;
  VideoFrameCallback on_frame_;
  AudioDataCallback on_audio_;

  static constexpr int kAudioRateHz = 48000;
  static constexpr int kAudioSampleBits = 16;
  std::mutex audio_mutex_;  // the buffer only
  Bytes audio_buffer_;
  PeriodicTimerThread audio_timer_;
};

// The audio side of a card as a microphone. The path of a start is not read.
class DeckLinkAudioInput final : public AudioInBase {
 public:
  explicit DeckLinkAudioInput(std::shared_ptr<DeckLink> card) : card_(std::move(card)) {}

  bool Start(const std::string&, AudioDataCallback callback) override {
    return card_->StartAudio(std::move(callback));
  }
  bool Stop() override { return card_->StopAudio(); }
  bool IsStarted() const override { return card_->IsAudioStarted(); }
  std::string GetDevicePath() const override { return card_->GetDeviceId(); }

 private:
  const std::shared_ptr<DeckLink> card_;
};

}  // namespace plax
