#include "sdk/device/audio/microphone_control.h"

#include <utility>

#include "base/sdk_log.h"

namespace plax {
namespace {

// A microphone is silent when this many checks have passed since its last block.
constexpr int kChecksWithoutData = 2;

}  // namespace

void MicrophoneControl::Init(std::chrono::milliseconds check_period,
                             std::chrono::milliseconds retry_delay) {
  check_period_ = check_period;
  retry_delay_ = retry_delay;
  check_timer_.Stop();
  UpdateCheckTimer();
}

void MicrophoneControl::SetStatusCallback(PLAXDeviceStatusCallback callback,
                                          const void* user_data) {
  if (callback && !status_.has_callback()) ExchangeKnownInputs(list_inputs_());
  status_.SetCallback(callback, user_data);
  UpdateCheckTimer();
}

void MicrophoneControl::Start(const std::string& path, DeviceStartReply reply) {
  retry_.Cancel();
  const bool started = Open(path, /*automatic=*/false);
  reply.Post(thread_id::kAudioDeviceSession, PLAX_DEVICE_MICROPHONE, started);
  status_.Post(started ? PLAX_DEVICE_STARTED : PLAX_DEVICE_ENDED, path);
}

void MicrophoneControl::End() {
  log_info("DoEndAudioDevice");
  retry_.Cancel();
  if (work_.StopMicCapture()) status_.Post(PLAX_DEVICE_ENDED, "");
}

void MicrophoneControl::UpdateCheckTimer() {
  timer_update_.Send(
      [](ubrik::Closure task) { ubrik::PostTask(thread_id::kAudioDeviceSession, std::move(task)); },
      tasks_.MakeWeakClosure([this] {
        const bool wanted = status_.has_callback();
        if (wanted == check_timer_.running()) return;
        log_info(wanted ? "start device check" : "end device check");
        check_timer_.Stop();
        if (!wanted) return;
        check_timer_.Start(check_period_.load(), [this] {
          ubrik::PostTask(thread_id::kAudioDevice,
                          tasks_.MakeWeakClosure([this] { CheckAudioInDevices(); }));
        });
      }));
}

void MicrophoneControl::CheckAudioInDevices() {
  if (!status_.has_callback()) return;
  const DeviceList inputs = list_inputs_();
  const DeviceList previous = ExchangeKnownInputs(inputs);
  int status = same_paths(inputs, previous) ? 0 : PLAX_DEVICE_LIST_CHANGED;
  std::string restarted;

  if (const auto microphone = work_.microphone(); microphone && microphone->IsStarted()) {
    const std::string path = microphone->GetDevicePath();
    const bool listed = contains_path(inputs, path);
    const bool silent = work_.CountNoDataTick() >= kChecksWithoutData;
    if (!listed && contains_path(previous, path)) status |= PLAX_DEVICE_REMOVED;
    if (inputs.empty()) {
      work_.StopMicCapture();
      status |= PLAX_DEVICE_ENDED;
    } else if (!listed || silent) {
      restarted = listed ? path : inputs.front().path;
      Restart(restarted);
      status |= PLAX_DEVICE_RESTARTED;
    }
  }
  if (status != 0) status_.Post(status, restarted);
}

DeviceList MicrophoneControl::ExchangeKnownInputs(DeviceList inputs) {
  const std::lock_guard lock(mutex_);
  return std::exchange(known_inputs_, std::move(inputs));
}

bool MicrophoneControl::Open(const std::string& path, bool automatic) {
  log_info("DoStartAudioDevice, auto start {0} ", automatic);
  return work_.StartMicCapture(path);
}

void MicrophoneControl::Restart(const std::string& path) {
  if (Open(path, /*automatic=*/true)) return;
  log_info("try restart audioin again!2 seconds later");
  ubrik::PostDelayedTask(thread_id::kAudioDevice, retry_.MakeWeakClosure([this, path] {
    if (!Open(path, /*automatic=*/true)) status_.Post(PLAX_DEVICE_ENDED, "");
  }),
                         retry_delay_.load());
}

}  // namespace plax
