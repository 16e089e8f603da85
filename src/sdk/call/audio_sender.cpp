/*
 * Paces the call's outgoing audio against the wall clock. Start sets a repeating timer whose ticks
 * compare next_send_ms_ with the current time and take one frame from the mixer for each frame
 * length that has passed, so a tick may send none, one or several. Each tick holds mutex_ from
 * start to end, which is what Stop waits on.
 */
#include "sdk/call/audio_sender.h"

#include <algorithm>
#include <chrono>

#include "base/sdk_log.h"
#include "base/time_util.h"
#include "media/codec/audio/audio_code_tables.h"

namespace plax {
namespace {

constexpr auto kTick = std::chrono::milliseconds(20);
// A tick later than this starts the clock afresh instead of sending a burst.
constexpr int64_t kMaxCatchUpMs = 1000;

}  // namespace

PlaxVoipAudioSender::PlaxVoipAudioSender(const CallSettings& settings, CallTransport& transport,
                                         AudioSourceMixer& source, LocalAudioHook hook)
    : settings_(settings), transport_(transport), source_(source), hook_(std::move(hook)) {}

PlaxVoipAudioSender::~PlaxVoipAudioSender() {
  timer_.Stop();
  RevokeWeakCallbacks();
}

// The exchange on running_ makes a second Start do nothing. The calling thread is remembered as
// the tick thread so that Stop can tell when it is called from inside a tick.
void PlaxVoipAudioSender::Start() {
  if (running_.exchange(true)) return;
  std::lock_guard lock(mutex_);
  tick_thread_ = std::this_thread::get_id();
  timer_.Stop();
  timer_.Start(kTick, MakeWeakClosure([this] { OnTimerSendPkt(time_ms_ftime()); }));
}

void PlaxVoipAudioSender::Stop() {
  if (!running_.exchange(false)) return;
  timer_.Stop();
  // A tick holds mutex_ while it runs the hook and the transport, so locking it here from the
  // tick's own thread would deadlock.
  if (tick_thread_.load() != std::this_thread::get_id()) {
    const std::lock_guard wait_for_tick(mutex_);
  }
}

void PlaxVoipAudioSender::OnTimerSendPkt(int64_t now_ms) {
  std::lock_guard lock(mutex_);
  if (!running_) return;
  const int frame_ms = AudioFrameSizeCodeToMs(settings_.audio.frame_size_code);
  // An unknown code would never let the clock catch up.
  if (frame_ms <= 0) return;

  const int64_t delay_ms = now_ms - next_send_ms_;
  if (delay_ms > kMaxCatchUpMs || delay_ms < 0) {
    if (next_send_ms_ != 0) log_warning("OnTimerSendPkt, cur time peek delay {0}", delay_ms);
    // One frame falls due at once. With 60 ms frames and now at 100000, the clock becomes 99940,
    // the loop sends one frame and leaves it at 100000, and the next goes out at the first tick
    // from 100060 on. The first tick also comes here, because next_send_ms_ is still 0.
    next_send_ms_ = now_ms - frame_ms;
  } else if (next_send_ms_ != 0 && delay_ms > 200) {
    log_info("OnTimerSendPkt, cur time peek delay {0}", delay_ms);
  }

  const int rate_hz = AacSampleRateFromIndex(settings_.audio.sample_rate_index);
  if (rate_hz <= 0) return;
  const size_t frame_samples = static_cast<size_t>(rate_hz) * frame_ms / 1000;
  int level = 0;
  while (next_send_ms_ + frame_ms <= now_ms) {
    next_send_ms_ += frame_ms;
    const int64_t timestamp_ms = next_send_ms_ - settings_.start_time_ms;
    Pcm pcm = source_.GetMixedData(frame_ms / 10, rate_hz, false);
    bool silent = false;
    // Short or muted audio becomes a whole frame of zeros, so frame sizes and timestamps stay
    // regular.
    if (pcm.size() != frame_samples || settings_.audio.muted) {
      pcm.assign(frame_samples, 0);
      silent = true;
    }
    if (!settings_.IsAudience()) {
      if (hook_) hook_(pcm, rate_hz, silent);
      level = SendAudioFrame(timestamp_ms, std::move(pcm), rate_hz, frame_ms, silent);
    }
  }
  const int local = std::max(local_level_.load(), level);
  local_level_ = local;
  if (local > 400 && now_ms - last_volume_log_ms_ >= 30'000) {
    log_info("audio send volume {0}", local);
    last_volume_log_ms_ = now_ms;
  }
}

int PlaxVoipAudioSender::SendAudioFrame(int64_t timestamp_ms, Pcm pcm, int rate_hz, int frame_ms,
                                        bool silent) {
  const int level = silent ? 0 : CalcPcmRms(pcm);
  AudioFrameInfo frame;
  frame.channels = 1;
  frame.sample_rate_hz = static_cast<uint32_t>(rate_hz);
  frame.length_ms = static_cast<uint32_t>(frame_ms);
  frame.bytes_per_sample = 2;
  frame.silent = silent;
  // The engine's record carries 32 bits of it.
  frame.timestamp_ms = static_cast<int32_t>(timestamp_ms);
  transport_.SendAudioData(frame, pcm);
  return level;
}

}  // namespace plax
