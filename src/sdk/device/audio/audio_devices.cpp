#include "sdk/device/audio/audio_devices.h"

#include "base/json.h"
#include "base/sdk_log.h"
#include "sdk/cloud/event_track.h"
#include "sdk/cloud/function_points.h"
#include "sdk/config/plax_config.h"
#include "sdk/device/audio/audio_effect_manager.h"
#include "sdk/device/audio/audio_file_processing.h"
#include "sdk/device/audio/audio_hook_source.h"
#include "sdk/device/audio/drivers/audio_out_capture.h"
#include "sdk/device/audio/local_audio_router.h"
#include "sdk/device/audio/microphone_control.h"

namespace plax {
namespace {

constexpr int kSession = thread_id::kAudioDeviceSession;
constexpr int kDefaultCustomRateHz = 16000;
constexpr int kProcessTestSucceeded = 200;

Json::Value parameters_of(const std::string& text) {
  return json::parse_object(text).value_or(Json::Value());
}

void track(TrackedFeature feature, bool value = true) {
  EventTrackStatistic::GetInstance()->SetItem(feature, value);
}

void note(FunctionPoint point, bool state) {
  FuncPtStatistic::GetInstance()->OnFuncPoint(point, state);
}

AudioObjectType player_of(PLAXDeviceType type) {
  return type == PLAX_DEVICE_EAR_BACK ? AudioObjectType::kEarBackPlayer
                                      : AudioObjectType::kCallPlayer;
}

// Keeps the upper half of every sample.
Pcm pcm_from_32_bits(ByteView bytes) {
  const Pcm halves = pcm_from_bytes(bytes);
  Pcm pcm(halves.size() / 2);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = halves[2 * i + 1];
  return pcm;
}

AudioEffectManager::Completion effect_reply(int id, PLAXEffectCallback callback,
                                            const void* user_data) {
  return [=](bool result) {
    if (!callback) return;
    ubrik::PostTask(thread_id::kVideoChat, [=] { callback(id, result, 0, nullptr, user_data); });
  };
}

}  // namespace

void TrackAudioProcessing(const plax_audio::ProcessingSwitches& switches) {
  track(TrackedFeature::kAns, switches.ns);
  track(TrackedFeature::kAgc, switches.agc);
  track(TrackedFeature::kDtx, switches.vad);
  track(TrackedFeature::kAec, switches.aec);
}

// Tasks for the two threads may hold a plain `this`: the destructor ends both threads first.
AudioDevices::AudioDevices()
    : router_(std::make_unique<LocalAudioRouter>(*work_)),
      microphone_(std::make_unique<MicrophoneControl>(*work_,
                                                      [this] {
                                                        DeviceList inputs;
                                                        EnumAudioInDevices(inputs);
                                                        return inputs;
                                                      })),
      loopback_(std::make_unique<AudioOutCapture>()),
      hook_(std::make_unique<AudioHookSource>(*router_)),
      effects_(std::make_unique<AudioEffectManager>(
          std::bind_front(&LocalAudioRouter::OnEffects, router_.get()))) {}

AudioDevices::~AudioDevices() {
  if (device_thread_.running()) Cleanup();
}

void AudioDevices::Init(AudioDeviceOptions options) {
  if (!options.sound_system) options.sound_system = DetectSoundSystem();
  {
    const std::lock_guard lock(options_mutex_);
    options_ = options;
  }
  router_->SetLiveSink(options.live_audio);
  work_->Cleanup();

  session_thread_.StartWithLoop();
  device_thread_.StartWithLoop();
  device_thread_.PostTask([this, options] {
    work_->InitAudioPlay(*options.sound_system, options.retry_delay);
    work_->InitAudioCapture(
        *options.sound_system, options.capture_cards,
        router_->MakeWeakCallback(&LocalAudioRouter::OnMicrophone, router_.get()));
  });
  microphone_->Init(options.check_period, options.retry_delay);
  router_->UpdateMixTimer();
}

void AudioDevices::RefuseWaitingRequests() {
  requests_.Close();
  effects_->RefuseWaitingRequests();
}

void AudioDevices::Cleanup() {
  RefuseWaitingRequests();
  // A file test may hold the device thread for as long as its file lasts.
  file_tests_stop_.request_stop();
  effects_->Clear();
  SetAudioDataCbEx(PLAX_AUDIO_DATA_HOOK, "", nullptr, nullptr);
  SetAudioDataCbEx(PLAX_AUDIO_DATA_LOCAL_MIX, "", nullptr, nullptr);
  device_thread_.Stop();
  ends_.Clear();
  processing_.Clear();
  // No request waits any more; those made from now on are dropped with their thread, until Init.
  requests_.Reopen();
  effects_->AcceptRequests();
  file_tests_stop_ = std::stop_source();
  // Only now is no start left in the queue that could open a device behind our back.
  loopback_->Stop();
  hook_->End();
  work_->Cleanup();
  session_thread_.Stop();
  log_info("AudioDevices  clean up end.");
}

AudioDeviceOptions AudioDevices::options() {
  const std::lock_guard lock(options_mutex_);
  if (!options_.sound_system) options_.sound_system = DetectSoundSystem();
  return options_;
}

bool AudioDevices::EnumAudioInDevices(DeviceList& devices) {
  const AudioDeviceOptions current = options();
  devices = current.capture_cards.list ? current.capture_cards.list() : DeviceList();
  return current.sound_system->ListInputs(devices);
}

bool AudioDevices::EnumAudioOutDevices(DeviceList& devices) {
  devices.clear();
  return options().sound_system->ListOutputs(devices);
}

bool AudioDevices::PostRequest(std::function<void()> request, std::function<void()> refuse) {
  const bool sent = requests_.Send(
      [this](std::function<void()> task) { device_thread_.PostTask(std::move(task)); },
      std::move(request), std::move(refuse));
  if (!sent)
    log_error("{0} device requests wait, or the device thread stops: one more is refused",
              kMaxWaitingRequests);
  return sent;
}

bool AudioDevices::PostStart(PLAXDeviceType type, std::function<void()> start,
                             const DeviceStartReply& reply) {
  const auto refuse = [type, reply] { reply.Post(kSession, type, false); };
  if (!PostRequest(std::move(start), refuse)) {
    // Nothing was queued behind the end that waits, so the next end may still merge into it; a
    // flood of starts and ends then queues no task per end.
    refuse();
    return false;
  }
  // An end asked for from now on runs after this start, not merged into one queued before it.
  ends_.Separate(type);
  return true;
}

void AudioDevices::PostEnd(PLAXDeviceType type, std::function<void()> end) {
  const bool sent = ends_.Send(
      type, std::monostate{},
      [this](std::function<void()> task) { return device_thread_.PostTask(std::move(task)); },
      [end = std::move(end)](std::monostate) { end(); });
  // Only as many device types as there are can wait.
  if (!sent) log_error("the end of device {0} is dropped", int{type});
}

void AudioDevices::StartAudioInDevice(std::string path, DeviceStartReply reply) {
  PostStart(
      PLAX_DEVICE_MICROPHONE,
      [this, path = std::move(path), reply] { microphone_->Start(path, reply); }, reply);
}

void AudioDevices::EndAudioInDevice() {
  PostEnd(PLAX_DEVICE_MICROPHONE, [this] { microphone_->End(); });
}

void AudioDevices::StartAudioOutDevice(PLAXDeviceType type, AudioOutParam param,
                                       DeviceStartReply reply) {
  PostStart(
      type,
      [this, type, param = std::move(param), reply] {
        const bool started = work_->StartAudioPlay(player_of(type), param);
        if (type == PLAX_DEVICE_EAR_BACK) {
          track(TrackedFeature::kStartEarBack);
          note(FunctionPoint::kStartEarBack, true);
        }
        reply.Post(kSession, type, started);
      },
      reply);
}

void AudioDevices::EndAudioOutDevice(PLAXDeviceType type) {
  PostEnd(type, [this, type] {
    log_info(type == PLAX_DEVICE_EAR_BACK ? "end local audio play" : "end chat audio play");
    work_->StopAudioPlay(player_of(type));
    if (type == PLAX_DEVICE_EAR_BACK) note(FunctionPoint::kStartEarBack, false);
  });
}

void AudioDevices::StartAudioOutCapture(std::string path, DeviceStartReply reply) {
  PostStart(
      PLAX_DEVICE_LOOPBACK,
      [this, path = std::move(path), reply] {
        log_info("start audio out capture {0}", path);
        reply.Post(
            kSession, PLAX_DEVICE_LOOPBACK,
            loopback_->Start(path, std::bind_front(&LocalAudioRouter::OnLoopback, router_.get())));
      },
      reply);
}

void AudioDevices::EndAudioOutCapture() {
  PostEnd(PLAX_DEVICE_LOOPBACK, [this] {
    log_info("end audio out capture");
    loopback_->Stop();
  });
}

void AudioDevices::StartAudioHook(std::string program, DeviceStartReply reply) {
  PostStart(
      PLAX_DEVICE_AUDIO_HOOK,
      [this, program = std::move(program), reply] {
        track(TrackedFeature::kStartMixing);
        reply.Post(kSession, PLAX_DEVICE_AUDIO_HOOK, hook_->Start(program));
      },
      reply);
}

void AudioDevices::EndAudioHook() {
  PostEnd(PLAX_DEVICE_AUDIO_HOOK, [this] { hook_->End(); });
}

void AudioDevices::AddDeviceStatusCallback(PLAXDeviceType type, PLAXDeviceStatusCallback callback,
                                           const void* user_data) {
  const char* const action = callback ? "add" : "remove";
  if (type == PLAX_DEVICE_MICROPHONE) {
    log_info("{0} audio in device status callback", action);
    microphone_->SetStatusCallback(callback, user_data);
  } else if (type == PLAX_DEVICE_AUDIO_HOOK) {
    log_info("{0} audio hook device status callback", action);
    hook_->status().SetCallback(callback, user_data);
  }
}

void AudioDevices::RemoveDeviceStatusCallback(PLAXDeviceType type) {
  AddDeviceStatusCallback(type, nullptr, nullptr);
}

void AudioDevices::SetAudioVolumn(uint8_t volume, bool capture) {
  log_info(capture ? "set audio input {0}" : "set audio output {0}", volume);
  (capture ? work_->controls().input_volume : work_->controls().output_volume) = volume;
}

uint8_t AudioDevices::GetAudioVolumn(bool capture) const {
  return capture ? work_->controls().input_volume : work_->controls().output_volume;
}

void AudioDevices::SetAudioInputAutoVolumn(bool enable) {
  log_info("set audio input auto {0}", int{enable});
  work_->controls().auto_input_volume = enable;
}

bool AudioDevices::GetAudioInputAutoVolumn() const {
  return work_->controls().auto_input_volume;
}

void AudioDevices::SetAudioProcessInfo(bool aec, bool ns, bool vad) {
  processing_.Send(
      0, {.aec = aec, .ns = ns, .vad = vad, .agc = false},
      [this](std::function<void()> task) { return device_thread_.PostTask(std::move(task)); },
      [this](const plax_audio::ProcessingSwitches& switches) {
        log_info("audio process aec {0}, ns {1}, vad {2}, agc 0", int{switches.aec},
                 int{switches.ns}, int{switches.vad});
        work_->controls().processing = switches;
        TrackAudioProcessing(switches);
      });
}

void AudioDevices::SetAudioPlayMute(bool mute) {
  log_info("set audio play mute {0}", mute);
  track(TrackedFeature::kSetAllUserAudioMute, mute);
  work_->controls().play_muted = mute;
  note(FunctionPoint::kSetAllUserAudioMute, mute);
}

void AudioDevices::SetAudioDataCb(const std::string& json, PLAXAudioDataCallback callback,
                                  const void* user_data) {
  log_info("set audio capture cb  {0}", json);
  router_->SetCaptureCallback(json::get<int>(parameters_of(json), "sample_rate"), callback,
                              user_data);
}

void AudioDevices::SetAudioDataCbEx(int type, const std::string& json,
                                    PLAXAudioDataCallbackEx callback, const void* user_data) {
  log_info("set audio cb ex {0}, {1}", type, json);
  if (type == PLAX_AUDIO_DATA_HOOK) {
    router_->SetHookCallback(callback, user_data);
  } else if (type == PLAX_AUDIO_DATA_LOCAL_MIX) {
    const Json::Value parameters = parameters_of(json);
    router_->SetMixCallback(json::get<int>(parameters, "sample_rate"),
                            json::get<int>(parameters, "volume_work") > 0, callback, user_data);
  }
}

bool AudioDevices::CustomAudioData(ByteView data, const std::string& json) {
  track(TrackedFeature::kCustomAudioParam);
  const Json::Value parameters = parameters_of(json);
  const int rate_hz = json::get<int>(parameters, "sample_rate", kDefaultCustomRateHz);
  const int bits = json::get<int>(parameters, "sample_bit", 16);
  if (rate_hz < 100 || (bits != 16 && bits != 32)) return false;
  const size_t block_bytes = int64_t{rate_hz} * bits / 800;
  if (data.size() % block_bytes != 0) return false;

  router_->OnCustomAudio(bits == 32 ? pcm_from_32_bits(data) : pcm_from_bytes(data), rate_hz);
  return true;
}

void AudioDevices::AudioProcessTest(std::string input_path, const std::string& output_name,
                                    int rate_hz, PLAXCallback callback, const void* user_data) {
  const bool sent = PostRequest(
      [this, input = std::move(input_path), output_name,
       folder = PLAXConfig::GetInstance()->client().data_folder, rate_hz, callback, user_data] {
        const bool done =
            ProcessAudioFile(input, folder, output_name, rate_hz, file_tests_stop_.get_token());
        if (!done) log_info("audio process test: no output {0}", output_name);
        if (callback) callback(done, done ? kProcessTestSucceeded : 0, "", user_data);
      },
      [callback, user_data] {
        if (callback) callback(false, 0, "", user_data);
      });
  if (!sent && callback) {
    ubrik::PostTask(kSession, [callback, user_data] { callback(false, 0, "", user_data); });
  }
}

void AudioDevices::PreloadEffect(int id, std::string path, PLAXEffectCallback callback,
                                 const void* user_data) {
  log_info("PreloadEffect  id:{0}, path:{1}", id, path);
  effects_->PreloadEffect(id, std::move(path), effect_reply(id, callback, user_data));
}

void AudioDevices::PlayEffect(int id, int play_count, PLAXEffectCallback callback,
                              const void* user_data) {
  log_info("PlayEffect  id:{0}, loop:{1}", id, play_count);
  effects_->PlayEffect(id, play_count, effect_reply(id, callback, user_data));
}

void AudioDevices::StopEffect(int id, PLAXEffectCallback callback, const void* user_data) {
  log_info("StopEffect  id:{0}", id);
  effects_->StopEffect(id, effect_reply(id, callback, user_data));
}

}  // namespace plax
