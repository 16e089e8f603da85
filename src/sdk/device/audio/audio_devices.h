// The front of every audio device, behind the exported device functions.
//
// Any thread may call. Starts and ends only post to the audio device thread, which carries them out
// in order; results and status reports come on the audio device session thread. Outside Init and
// Cleanup those requests are dropped without an answer.
//
// A host may ask faster than the device thread carries requests out. At most kMaxWaitingRequests
// with an answer wait for it; one more is refused, answered false. An end, or a change of the audio
// processing, that waits takes a newer one in, unless a start of that device was sent after it.
// Those with an answer that still wait at Cleanup are answered as refused, not carried out.
#pragma once

#include <plax/device.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <variant>

#include "base/bytes.h"
#include "base/singleton.h"
#include "base/thread/framework_thread.h"
#include "base/thread/request_limits.h"
#include "media/dsp/audio_processing_base.h"
#include "sdk/device/audio/audio_work_manager.h"
#include "sdk/device/device_reports.h"

namespace plax {

class AudioEffectManager;
class AudioHookSource;
class LocalAudioRouter;
class MicrophoneControl;

// Tells the event track which audio processing runs, for the report of each call.
void TrackAudioProcessing(const plax_audio::ProcessingSwitches& switches);

struct AudioDeviceOptions {
  // Gets every local source, for live streaming.
  LocalAudioSink live_audio = {};
  CaptureCardAudio capture_cards = {};
  std::shared_ptr<SoundSystem> sound_system = {};  // Null: the machine's.

  std::chrono::milliseconds check_period{8000};  // Of the microphone, while someone listens.
  std::chrono::milliseconds retry_delay{2000};   // After a restart that failed.
};

class AudioDevices : public ubrik::Singleton<AudioDevices> {
 public:
  AudioDevices();
  ~AudioDevices();

  // Starts the two threads. Neither this nor Cleanup may be called from one of them.
  void Init(AudioDeviceOptions options = {});
  // Ends every device, effect and extended data callback, and the threads.
  void Cleanup();
  // Until the end of the next Cleanup, the requests with an answer that still wait for the device
  // or misc thread are answered as refused, not carried out, and new ones are refused at once; so
  // that stopping those threads is not held up by a backlog. Cleanup calls it itself; it is called
  // before, when the misc thread stops earlier.
  void RefuseWaitingRequests();

  // Both replace `devices`, on the calling thread. Capture cards come before the microphones.
  bool EnumAudioInDevices(DeviceList& devices);
  bool EnumAudioOutDevices(DeviceList& devices);

  void StartAudioInDevice(std::string path, DeviceStartReply reply);
  void EndAudioInDevice();
  // `type` is PLAX_DEVICE_EAR_BACK or PLAX_DEVICE_SPEAKER.
  void StartAudioOutDevice(PLAXDeviceType type, AudioOutParam param, DeviceStartReply reply);
  void EndAudioOutDevice(PLAXDeviceType type);
  // The loopback of the speaker that `path` names.
  void StartAudioOutCapture(std::string path, DeviceStartReply reply);
  void EndAudioOutCapture();
  void StartAudioHook(std::string program, DeviceStartReply reply);
  void EndAudioHook();

  // For the microphone and the audio hook; other types are ignored.
  void AddDeviceStatusCallback(PLAXDeviceType type, PLAXDeviceStatusCallback callback,
                               const void* user_data);
  void RemoveDeviceStatusCallback(PLAXDeviceType type);

  void SetAudioVolumn(uint8_t volume, bool capture);
  uint8_t GetAudioVolumn(bool capture) const;
  void SetAudioInputAutoVolumn(bool enable);
  bool GetAudioInputAutoVolumn() const;
  void SetAudioProcessInfo(bool aec, bool ns, bool vad);
  void SetAudioPlayMute(bool mute);

  // The processed microphone.
  void SetAudioDataCb(const std::string& json, PLAXAudioDataCallback callback,
                      const void* user_data);
  // `type` is a PLAXAudioDataType.
  void SetAudioDataCbEx(int type, const std::string& json, PLAXAudioDataCallbackEx callback,
                        const void* user_data);

  // Mono PCM in whole blocks of 10 ms, as the JSON's "sample_rate" and "sample_bit" describe it.
  bool CustomAudioData(ByteView data, const std::string& json);

  // Answers on the audio device thread: (true, 200) when all was written to `output_name` in the
  // data folder, else (false, 0). A name that is absolute or has a ".." step is refused. Cleanup
  // cuts a running test short between two blocks, and it answers (false, 0). A test refused since
  // too many requests wait is answered (false, 0) on the audio device session thread.
  void AudioProcessTest(std::string input_path, const std::string& output_name, int rate_hz,
                        PLAXCallback callback, const void* user_data);

  // These run on the misc thread and answer on the call manager's.
  void PreloadEffect(int id, std::string path, PLAXEffectCallback callback, const void* user_data);
  void PlayEffect(int id, int play_count, PLAXEffectCallback callback, const void* user_data);
  void StopEffect(int id, PLAXEffectCallback callback, const void* user_data);

 private:
  AudioDeviceOptions options();
  // Runs `request` on the device thread unless too many wait; false when refused at once. Runs
  // `refuse` there instead when the thread is stopped before the request's turn.
  bool PostRequest(std::function<void()> request, std::function<void()> refuse);
  // A start of `type` is sent: an end of it that waits no longer takes later ones in. A start that
  // is refused is answered false through `reply`, at once or on the device thread.
  bool PostStart(PLAXDeviceType type, std::function<void()> start, const DeviceStartReply& reply);
  // Ends `type` on the device thread, unless an end of it waits already.
  void PostEnd(PLAXDeviceType type, std::function<void()> end);

  const std::shared_ptr<AudioWorkMng> work_ = AudioWorkMng::GetInstance();

  std::mutex options_mutex_;
  AudioDeviceOptions options_;

  const std::unique_ptr<LocalAudioRouter> router_;
  const std::unique_ptr<MicrophoneControl> microphone_;
  const std::unique_ptr<AudioInBase> loopback_;
  const std::unique_ptr<AudioHookSource> hook_;
  const std::unique_ptr<AudioEffectManager> effects_;
  // Asked by Cleanup from any thread, read by the file tests on the device thread; replaced only
  // while that thread is stopped.
  std::stop_source file_tests_stop_;

  RequestBudget requests_;
  WaitingChanges<int, std::monostate> ends_;                        // By PLAXDeviceType.
  WaitingChanges<int, plax_audio::ProcessingSwitches> processing_;  // One key.

  WorkThread device_thread_{thread_id::kAudioDevice, "audio device thread"};
  WorkThread session_thread_{thread_id::kAudioDeviceSession, "audio device session thread"};
};

}  // namespace plax
