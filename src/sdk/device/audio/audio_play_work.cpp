#include "sdk/device/audio/audio_play_work.h"

#include <algorithm>
#include <cstring>

#include "base/thread/post_task.h"
#include "media/dsp/apm_loader.h"
#include "sdk/device/audio/audio_log.h"

namespace plax {
namespace {

constexpr int kMaxDeviceChannels = 5;

template <typename Sample>
uint8_t* write_frame(uint8_t* out, Sample sample, int channels) {
  for (int channel = 0; channel < channels; ++channel, out += sizeof sample) {
    std::memcpy(out, &sample, sizeof sample);
  }
  return out;
}

// Repeats `mono` on every channel of the device.
bool FillDeviceBuffer(PcmView mono, std::span<uint8_t> block, const StreamFormat& format) {
  std::ranges::fill(block, 0);
  if (format.channels < 1 || format.channels > kMaxDeviceChannels) return false;
  uint8_t* out = block.data();
  for (const int16_t sample :
       mono.first(std::min(mono.size(), block.size() / format.frame_bytes()))) {
    out = format.samples == SampleFormat::kFloat32
              ? write_frame(out, static_cast<float>(sample) / INT16_MAX, format.channels)
              : write_frame(out, sample, format.channels);
  }
  return true;
}

}  // namespace

AudioPlayWork::~AudioPlayWork() {
  SetPlayer(nullptr, {});
}

void AudioPlayWork::SetPlayer(std::unique_ptr<AudioOutBase> player,
                              std::chrono::milliseconds retry_delay) {
  Stop();
  std::shared_ptr<AudioOutBase> replaced = std::move(player);  // Dies outside the locks.
  const std::scoped_lock lock(control_mutex_, player_mutex_);
  player_.swap(replaced);
  retry_delay_ = retry_delay;
}

std::shared_ptr<AudioOutBase> AudioPlayWork::player() const {
  const std::lock_guard lock(player_mutex_);
  return player_;
}

bool AudioPlayWork::Start(const AudioOutParam& param) {
  const std::lock_guard lock(control_mutex_);
  restarts_.Cancel();
  path_ = param.path;
  headphone_ = param.headphone;
  wanted_ = Open();
  return wanted_;
}

bool AudioPlayWork::Open() {
  const auto device = player();
  const bool started =
      device &&
      device->Start(path_, {
                               .fill = std::bind_front(&AudioPlayWork::OnPlayFill, this),
                               .played = [this](int blocks) { OnPlayed(blocks); },
                               .stall = [this] { Reinitialize(); },
                               .restart = [this](int delay_ms) { OnPlayerRestart(delay_ms); },
                           });
  // The default device stays the default when the player is restarted, wherever the server has
  // moved its stream meanwhile; a named one is restarted on the device that it opened.
  const std::string device_path = started ? device->GetDevicePath() : path_;
  if (!path_.empty()) path_ = device_path;
  mixer_.Clear();
  played_ms_ = 0;
  Reinitialize();
  log_info("[Audio][Device]start Audio Play<{0}>{1},ret:{2} dev:{3}", type_,
           headphone_ ? "[headphone]" : "", started, device_path);
  return started;
}

void AudioPlayWork::Stop() {
  const std::lock_guard lock(control_mutex_);
  wanted_ = false;
  if (const auto device = player()) device->Stop();
  restarts_.Cancel();
  processing_.Reset();
  Reinitialize();
}

bool AudioPlayWork::IsStarted() const {
  const auto device = player();
  return device && device->IsStarted();
}

bool AudioPlayWork::ProcessNearEnd(plax_audio::ProcessingSwitches switches, std::span<int16_t> pcm,
                                   int64_t time_ms) {
  if (headphone_) switches.aec = false;
  const bool switches_changed = applied_switches_.exchange(switches) != switches;
  if (reinitialize_.exchange(false) || switches_changed) {
    audio_trace().Write("[Audio][APM]audio process reset id {0}", type_);
    processing_.Reset();
    if (type_ == AudioObjectType::kCallPlayer) {
      // The new echo canceller starts from the alignment that the devices have now.
      if (const auto microphone = links_.microphone()) microphone->ResetLostTime();
      if (const auto device = player()) device->ResetPlayCheck();
    }
  }
  processing_.Init(switches);
  bool voice = true;
  processing_.ProcessStream(pcm, voice, time_ms);
  return voice;
}

void AudioPlayWork::SetDumpEnabled(bool enabled) {
  if (dump_enabled_.exchange(enabled) == enabled) return;
  processing_.SetDumpEnabled(enabled);
  Reinitialize();
}

bool AudioPlayWork::OnPlayFill(std::span<uint8_t> block, const StreamFormat& format) {
  Pcm mixed = mixer_.GetMixedData(1, format.rate_hz, /*padded=*/true);
  apply_volume(mixed, controls_.output_volume);
  if (!FillDeviceBuffer(mixed, block, format)) return false;

  if (const auto device = player(); device && device->IsStarted() && !reinitialize_) {
    processing_.ProcessReverseStream(
        far_end_resampler_.Resample(mixed, format.rate_hz, plax_audio::GetApmSampleRate()),
        device->GetPlayDelay() / kAudioBlockMs);
  }
  played_ms_ += kAudioBlockMs;
  return true;
}

void AudioPlayWork::OnPlayed(int blocks) {
  const auto microphone = links_.microphone();
  if (const auto device = player(); device && microphone) {
    device->SetPlayCheck(applied_switches_.load().aec && microphone->IsStarted(),
                         microphone->GetLostTime());
  }
  if (blocks > 0 && links_.on_played) links_.on_played(blocks);
}

void AudioPlayWork::OnPlayerRestart(int delay_ms) {
  log_info("[Audio][Device]Re Start Audio Play <{0}>time delay {1}", type_, delay_ms);
  ubrik::PostDelayedTask(thread_id::kAudioDevice,
                         restarts_.MakeWeakClosure([this] { RestartAudioPlay(); }),
                         std::chrono::milliseconds(delay_ms));
}

void AudioPlayWork::RestartAudioPlay() {
  const std::lock_guard lock(control_mutex_);
  if (!wanted_ || Open()) return;
  log_error("[Audio][Device]Re Start Audio Play <{0}> fail!", type_);
  ubrik::PostDelayedTask(thread_id::kAudioDevice,
                         restarts_.MakeWeakClosure([this] { DelayRestartAudioPlay(); }),
                         retry_delay_);
}

void AudioPlayWork::DelayRestartAudioPlay() {
  const std::lock_guard lock(control_mutex_);
  if (!wanted_) return;
  log_info("[Audio][Device]Delay Re Start Audio Play <{0}>", type_);
  if (!Open()) log_error("[Audio][Device]Delay Re Start Audio Play <{0}> fail!", type_);
}

}  // namespace plax
