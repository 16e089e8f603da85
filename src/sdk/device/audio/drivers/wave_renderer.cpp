/*
 * Plays a call's audio through ALSA, writing blocks as the clock demands. Start opens the device,
 * writes the prefill and hands a Run to the thread, where Feed wakes once per block length and
 * FeedBlocks asks FeedSchedule how many blocks are due. The schedule first aims at the prefill
 * depth, then at one measured when the device plays its first block. When the device fails or the
 * queue strays too far, Feed leaves its loop and asks for a restart through the callbacks.
 */
#include "sdk/device/audio/drivers/wave_renderer.h"

#include <algorithm>

#include "base/clock.h"
#include "media/dsp/apm_loader.h"
#include "platform/alsa/playback.h"
#include "sdk/device/audio/audio_log.h"

namespace plax {
namespace {

constexpr int kRestartDelayMs = 1000;
constexpr int64_t kSettlingMs = 2000;
constexpr int64_t kMaxBlocksOffTarget = 5;

}  // namespace

void FeedSchedule::OnFirstPlayed(int64_t now_ms) {
  // If the first block is played three block lengths after the start, the target is 3 + 10 = 13.
  target_depth_ = (now_ms - start_ms_) / kAudioBlockMs + kPrefillBlocks;
}

std::optional<int64_t> FeedSchedule::BlocksDue(int64_t now_ms, int queued_blocks,
                                               bool strict) const {
  const int64_t depth = target_depth_.value_or(kPrefillBlocks);
  // With a depth of 13, 20 block lengths gone and written_ms_ at 30 blocks, 13 + 20 - 30 = 3 are
  // due.
  const int64_t count = depth + (now_ms - start_ms_ - written_ms_) / kAudioBlockMs;
  const bool settled = target_depth_ && written_ms_ > kSettlingMs;
  // Until the depth is measured and written_ms_ has passed 2 s, any count is accepted. A count
  // above the depth means that the clock has overtaken written_ms_.
  if (settled && ((strict && count > depth) || queued_blocks + count > kMaxQueuedBlocks ||
                  count < -kMaxBlocksOffTarget)) {
    return std::nullopt;
  }
  return count;
}

struct WaveRenderer::Run {
  StreamFormat format;
  std::unique_ptr<alsa::Playback> device;
  AudioOutCallbacks callbacks;
  FeedSchedule schedule{now_ms()};
  // Sized from format, which must stay declared before it.
  Bytes block = Bytes(format.block_bytes());
};

WaveRenderer::WaveRenderer(AudioObjectType type)
    : log_prefix_("WaveRenderer<" + std::to_string(static_cast<int>(type)) + ">"),
      thread_(log_prefix_, log_prefix_) {}

bool WaveRenderer::Start(const std::string& path, AudioOutCallbacks callbacks) {
  if (!callbacks.fill) return false;
  const std::lock_guard lock(control_mutex_);
  StopLocked();
  path_ = path;

  const std::vector<alsa::Device> devices = alsa::list_devices(alsa::Direction::kPlayback);
  if (devices.empty()) return false;
  const auto named = std::ranges::find(devices, path, &alsa::Device::id);
  const StreamFormat format{plax_audio::GetApmSampleRate(), 1};
  auto device =
      alsa::Playback::open(named == devices.end() ? devices.front() : *named, format.rate_hz);
  if (!device) return false;

  auto run = std::make_shared<Run>(Run{format, std::move(device), std::move(callbacks)});
  for (int i = 0; i < FeedSchedule::kPrefillBlocks; ++i) run->device->write(run->block);
  play_delay_ms_ = FeedSchedule::kPrefillBlocks * kAudioBlockMs;
  // The thread shares ownership of the Run, so one that misses its stop keeps its device and
  // callbacks alive until it ends.
  return thread_.Start(
      std::make_shared<DeviceSignals>(),
      [this, run = std::move(run)](DeviceSignals& signals) { Feed(signals, *run); });
}

bool WaveRenderer::Stop() {
  const std::lock_guard lock(control_mutex_);
  return StopLocked();
}

// Needs control_mutex_ held. Start runs it too, so that the former run is told to stop before a
// device is opened.
bool WaveRenderer::StopLocked() {
  const bool in_time = thread_.Stop();
  started_ = false;
  play_delay_ms_ = 0;
  return in_time;
}

std::string WaveRenderer::GetDevicePath() const {
  const std::lock_guard lock(control_mutex_);
  return path_;
}

void WaveRenderer::Feed(DeviceSignals& signals, Run& run) {
  // Releases Start from its handshake; started_ turns true later, with the first block played.
  signals.SetStarted();
  bool sound = true;
  while (sound &&
         signals.Wait(std::chrono::milliseconds(kAudioBlockMs)) != DeviceSignals::Wake::kStop) {
    sound = FeedBlocks(signals, run);
  }
  log_info("{0}exit thread, restart {1}", log_prefix_, !sound);
  if (!sound && !signals.stop_requested() && run.callbacks.restart) {
    run.callbacks.restart(kRestartDelayMs);
  }
}

bool WaveRenderer::FeedBlocks(DeviceSignals& signals, Run& run) {
  const std::optional<alsa::Playback::Progress> progress = run.device->advance();
  if (!progress) {
    log_error("{0} device failed! try restart!", log_prefix_);
    return false;
  }
  // Returning true here keeps a requested stop from being taken for a failure; the next Wait ends
  // the loop.
  if (signals.stop_requested()) return true;
  if (progress->played_blocks > 0 && !run.schedule.target_depth()) {
    run.schedule.OnFirstPlayed(now_ms());
    log_info("{0} list_need_num {1}", log_prefix_, *run.schedule.target_depth());
    started_ = true;
  }

  int queued = progress->queued_blocks;
  const std::optional<int64_t> due = run.schedule.BlocksDue(now_ms(), queued, play_check_enabled_);
  if (!due) {
    log_error("{0} get sample num limit, blocks num {1}! try restart!", log_prefix_, queued);
    return false;
  }
  if (*due > kMaxBlocksOffTarget)
    audio_trace().Write("{0}  get sample num out {1}", log_prefix_, *due);

  for (int64_t i = 0; i < *due; ++i) {
    if (queued >= FeedSchedule::kMaxQueuedBlocks) {
      audio_trace().Write("{0} check limit blocks num, break add", log_prefix_);
      break;
    }
    play_delay_ms_ = queued * kAudioBlockMs;
    // A block that could not be filled is not counted as written, so it stays due in the next
    // pass.
    if (!run.callbacks.fill(run.block, run.format)) continue;
    run.device->write(run.block);
    run.schedule.OnWritten();
    ++queued;
  }
  // The call decodes on its own clock for this player, so it is asked for nothing.
  if (run.callbacks.played) run.callbacks.played(0);
  return true;
}

}  // namespace plax
