#include "sdk/device/audio/audio_work_manager.h"

#include "base/clock.h"
#include "media/dsp/apm_loader.h"
#include "sdk/device/audio/audio_log.h"

namespace plax {
namespace {

// One's own voice comes back late enough to be told from speaking.
constexpr int kEarBackDelayBlocks = 30;

}  // namespace

AudioWorkMng::AudioWorkMng()
    : call_(AudioObjectType::kCallPlayer, controls_,
            {.microphone = [this] { return microphone(); },
             .on_played = [this](int blocks) { RequestPlayData(blocks); }}),
      ear_back_(AudioObjectType::kEarBackPlayer, controls_,
                {.microphone = [this] { return microphone(); }}) {
  ear_back_.mixer().set_base_delay(kEarBackDelayBlocks);
  log_info("audio process rate:{0}", plax_audio::GetApmSampleRate());
}

AudioWorkMng::~AudioWorkMng() {
  Cleanup();
  // A microphone's thread that outlasted its stop uses the players, so it is awaited before they
  // go.
  std::shared_ptr<AudioInBase> last;
  system_microphone_.reset();
  const std::lock_guard lock(microphone_mutex_);
  microphone_.swap(last);
}

void AudioWorkMng::SelectCustomAudio(bool custom) {
  send_mixer_.set_muted(audio_source::kMicrophone, custom);
  send_mixer_.set_muted(audio_source::kCustom, !custom);
}

void AudioWorkMng::PushCallAudio(PcmView pcm, int rate_hz) {
  if (controls_.play_muted || !call_.IsStarted()) return;
  call_.mixer().PushData(audio_source::kRemoteMembers, pcm, rate_hz, 1);
}

void AudioWorkMng::SetPlayDataRequestCb(PlayDataRequestCallback callback) {
  const std::lock_guard lock(request_mutex_);
  play_data_request_.swap(callback);
}

void AudioWorkMng::RequestPlayData(int blocks) {
  const std::lock_guard lock(request_mutex_);
  if (!play_data_request_) return;
  const int64_t start_ms = now_ms();
  play_data_request_(blocks);
  if (const int64_t took_ms = now_ms() - start_ms; took_ms > int64_t{blocks} * kAudioBlockMs) {
    audio_trace().Write("AudioPlay<{0}> work timeout:audio decode blocks {1}, time {2}! error!!!!",
                        AudioObjectType::kCallPlayer, blocks, took_ms);
  }
}

void AudioWorkMng::ReinitializeProcessing() {
  call_.Reinitialize();
  ear_back_.Reinitialize();
}

void AudioWorkMng::SetPcmDump(const std::string& prefix) {
  plax_audio::PLAXApmLoader::GetInstance()->SetPath(prefix);
  call_.SetDumpEnabled(!prefix.empty());
}

AudioDeviceCounters AudioWorkMng::TakeCounters() {
  return {.peak_capture_level = capture_.TakePeakLevel(),
          .captured_ms = captured_ms_.exchange(0),
          .played_ms = call_.TakePlayedMs()};
}

void AudioWorkMng::Cleanup() {
  StopMicCapture();
  ear_back_.Stop();
  call_.Stop();
  capture_.ResetHowlingSuppression();
}

void AudioWorkMng::InitAudioPlay(SoundSystem& system, std::chrono::milliseconds retry_delay) {
  log_info("init audio play {0}", system.name());
  for (const auto type : {AudioObjectType::kCallPlayer, AudioObjectType::kEarBackPlayer}) {
    work(type).SetPlayer(system.MakePlayer(type), retry_delay);
  }
}

void AudioWorkMng::InitAudioCapture(SoundSystem& system, CaptureCardAudio cards, CaptureSink sink) {
  log_info("init audio capture {0}", system.name());
  StopMicCapture();
  cards_ = std::move(cards);
  capture_sink_ = std::move(sink);
  system_microphone_ = system.MakeMicrophone();
  std::shared_ptr<AudioInBase> replaced = system_microphone_;  // Dies outside the lock.
  const std::lock_guard lock(microphone_mutex_);
  microphone_.swap(replaced);
}

std::shared_ptr<AudioInBase> AudioWorkMng::microphone() const {
  const std::lock_guard lock(microphone_mutex_);
  return microphone_;
}

bool AudioWorkMng::StartMicCapture(const std::string& path) {
  // Before the look-up, since a card whose last side stops is handed out no more.
  const std::shared_ptr<AudioInBase> previous = microphone();
  if (previous) previous->Stop();

  std::shared_ptr<AudioInBase> input = cards_.find ? cards_.find(path) : nullptr;
  if (!input) input = system_microphone_;
  {
    const std::lock_guard lock(microphone_mutex_);
    microphone_ = input;
  }
  ReinitializeProcessing();
  capture_rate_hz_ = 0;
  captured_ms_ = 0;

  const bool started = input && input->Start(path, std::bind_front(&AudioWorkMng::OnCaptureData,
                                                                   this, capture_sink_));
  if (input && !started) input->Stop();
  log_info("[Audio][Device]start mic capture {0} {1}", started, path);
  return started;
}

bool AudioWorkMng::StopMicCapture() {
  const auto input = microphone();
  if (!input) return false;
  const bool was_started = input->IsStarted();
  input->Stop();
  return was_started;
}

void AudioWorkMng::OnCaptureData(const CaptureSink& sink, PcmView pcm, int rate_hz, int channels) {
  if (rate_hz <= 0) return;
  if (capture_rate_hz_.exchange(rate_hz) != rate_hz) {
    log_info("[Audio][IO]audio capture data get: sample_rate:{0}, channels:{1}, size: {2}", rate_hz,
             channels, pcm.size_bytes());
  }
  const Pcm mono = TakeFirstPcmChannel(pcm, channels);
  captured_ms_ += static_cast<int>(std::ssize(mono) * 1000 / rate_hz);

  const bool ear_back = ear_back_.IsStarted();
  const CapturedAudio audio =
      capture_.Process(mono, rate_hz, [&](std::span<int16_t> block, int64_t time_ms) {
        return ProcessNearEnd(ear_back, block, time_ms);
      });
  if (sink) sink(audio);
  // Ear-back is private, so that an application can use it to test the microphone.
  if (ear_back) {
    ear_back_.mixer().PushData(audio_source::kMicrophone, audio.pcm, audio.rate_hz, 1);
  } else if (!audio.silent) {
    send_mixer_.PushData(audio_source::kMicrophone, audio.pcm, audio.rate_hz, 1);
  }
  no_data_ticks_ = 0;
}

bool AudioWorkMng::ProcessNearEnd(bool ear_back, std::span<int16_t> pcm, int64_t time_ms) {
  plax_audio::ProcessingSwitches switches = controls_.processing;
  if (!ear_back) return call_.ProcessNearEnd(switches, pcm, time_ms);

  // The call's echo canceller must keep in step with its player meanwhile.
  Pcm silence(pcm.size());
  call_.ProcessNearEnd(switches, silence, time_ms);
  switches.aec = true;
  return ear_back_.ProcessNearEnd(switches, pcm, time_ms);
}

AudioPlayWork& AudioWorkMng::work(AudioObjectType type) {
  return type == AudioObjectType::kEarBackPlayer ? ear_back_ : call_;
}

bool AudioWorkMng::StartAudioPlay(AudioObjectType type, const AudioOutParam& param) {
  return work(type).Start(param);
}

void AudioWorkMng::StopAudioPlay(AudioObjectType type) {
  work(type).Stop();
}

}  // namespace plax
