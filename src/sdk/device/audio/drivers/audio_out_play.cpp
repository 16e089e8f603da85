/*
 * The render thread keeps a PulseAudio sink's buffer filled with blocks obtained from the fill
 * callback. It first writes a buffer of silence, then tops up whenever the stream signals room,
 * and after each pass it updates the play delay and reports the blocks written. For the call's
 * player it also compares its own lost time with the microphone's to detect a stall. When the loop
 * ends unasked after a successful first write, a limiter decides whether the owner is asked to
 * restart.
 */
#include "sdk/device/audio/drivers/audio_out_play.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "base/clock.h"
#include "sdk/device/audio/audio_log.h"

namespace plax {
namespace {

constexpr std::chrono::milliseconds kReadyLimit{100};

}  // namespace

// Everything one playback run needs, owned by its thread body, so a new start begins with fresh
// counters. The block buffer is sized from format, which must stay declared before it.
struct AudioOutPlay::Run {
  int64_t to_ms(int64_t frames) const { return std::llround(frames * 1000.0 / format.rate_hz); }

  StreamFormat format;
  std::shared_ptr<pulse::PlaybackStream> stream;
  AudioOutCallbacks callbacks;
  Bytes block = Bytes(format.block_bytes());
  int64_t written_frames = 0;
  StreamLag lag{StreamLag::Steps::kAny};
  DriftCheck drift;
};

bool AudioOutPlay::Start(const std::string& path, AudioOutCallbacks callbacks) {
  Stop();
  if (!callbacks.fill) return false;
  return core_.Start(pulse::Direction::kPlayback, path, [&](pulse::Endpoint& sink, auto on_ready) {
    const StreamFormat format = core_.ChooseFormat(sink, /*allow_float=*/true);
    const auto run = std::make_shared<Run>(
        Run{format, sink.open_playback(format, std::move(on_ready)), std::move(callbacks)});
    // A requested stop never leads to a restart.
    return AudioCoreBase::OpenedStream{run->stream, [this, run](DeviceSignals& signals) {
                                         const AudioCoreBase::Exit exit =
                                             core_.Serve([&] { return Render(signals, *run); });
                                         // Without a write the start itself has failed, and says
                                         // so.
                                         if (!signals.stop_requested() && run->written_frames > 0)
                                           RequestRestart(*run, exit);
                                       }};
  });
}

bool AudioOutPlay::Stop() {
  const bool in_time = core_.Stop();
  play_delay_ms_ = 0;
  return in_time;
}

AudioCoreBase::Exit AudioOutPlay::Render(DeviceSignals& signals, Run& run) {
  const int buffer_frames = run.stream->buffer_frames();
  const std::chrono::milliseconds buffer_length(run.to_ms(buffer_frames));
  // A first estimate until the stream can tell what it has played. The division drops a partial
  // block: 1100 frames with blocks of 480 count as two, or 20 ms.
  play_delay_ms_ =
      run.stream->latency_ms() + buffer_frames / run.format.block_frames() * kAudioBlockMs;
  // Zero bytes are silence in both the 16-bit and the float format.
  run.stream->write(Bytes(buffer_frames * run.format.frame_bytes()));
  run.written_frames = buffer_frames;
  render_lost_ms_ = 0;
  signals.SetStarted();

  while (true) {
    // A waking sink takes one buffer at once, and the next only when it really plays.
    const bool waking = run.written_frames <= 2 * buffer_frames;
    // The server grants a longer buffer to a device that asks for data less often.
    switch (
        signals.Wait(waking ? AudioCoreBase::kWakeUpLimit : std::max(kReadyLimit, buffer_length))) {
      case DeviceSignals::Wake::kReady:
        // Blocks may have been played while the pass was writing, so it repeats until no whole
        // block fits.
        while (!signals.stop_requested() && FillPass(run)) {
        }
        break;
      case DeviceSignals::Wake::kTimeout:
        log_error("{0}render event timed out after 0.1 seconds", core_.io_prefix());
        return AudioCoreBase::Exit::kTimedOut;
      case DeviceSignals::Wake::kStop:
        std::this_thread::sleep_for(std::min(buffer_length, kReadyLimit));  // Lets it play out.
        return AudioCoreBase::Exit::kStopped;
    }
  }
}

bool AudioOutPlay::FillPass(Run& run) {
  const int block_frames = run.format.block_frames();
  const int queued_frames = run.stream->queued_frames();
  if (queued_frames < block_frames) {
    audio_trace().Write("{0} cur padding size {1}", core_.io_prefix(), queued_frames);
  }
  // Only whole blocks are written. With a buffer of 1920 frames, 700 queued and blocks of 480,
  // 1220 / 480 gives two blocks and leaves 260 frames free.
  const int blocks = (run.stream->buffer_frames() - queued_frames) / block_frames;
  if (blocks < 1) return false;

  for (int i = 0; i < blocks; ++i) {
    run.callbacks.fill(run.block, run.format);
    run.stream->write(run.block);
    run.written_frames += block_frames;
  }
  // Without a position from the stream the last delay stands. At 48000 Hz, 4800 frames written and
  // 2400 played make 50 ms; a position ahead of the written count is taken as zero.
  if (const std::optional<int64_t> played = run.stream->played_frames()) {
    play_delay_ms_ =
        static_cast<int>(run.to_ms(std::max<int64_t>(run.written_frames - *played, 0)));
  }
  if (type_ == AudioObjectType::kCallPlayer && play_check_enabled_) CheckDrift(run);
  // Comes after the writes, so the time this callback takes does not hold back the blocks of this
  // pass.
  if (run.callbacks.played) run.callbacks.played(blocks);
  return true;
}

void AudioOutPlay::CheckDrift(Run& run) {
  const int64_t now = now_ms();
  const int64_t step_ms = run.lag.Update(now, run.to_ms(run.written_frames));
  // Most of the work is skipped unless the lag has moved. A step is added to the total, which
  // another thread may read.
  if (step_ms == 0) return;
  const int64_t lost_ms = render_lost_ms_ += step_ms;
  const int64_t capture_lost_ms = capture_lost_ms_;
  // Time lost equally on both sides cancels out. With 200 ms lost in capture and 500 ms in playout
  // the drift is -300 ms.
  const int64_t drift_ms = capture_lost_ms - lost_ms;
  const bool stalled = run.drift.Update(now, drift_ms);
  audio_trace().Write("{0} work timeout:output event {1} and lost time {2}(d_lost:{3}, c_lost:{4})",
                      core_.io_prefix(), step_ms, lost_ms, drift_ms, capture_lost_ms);
  if (!stalled) return;
  log_error("{0} work timeout:output event lost time {1}(d_lost:{2}, c_lost:{3})",
            core_.io_prefix(), lost_ms, drift_ms, capture_lost_ms);
  // Measuring starts afresh after a stall, while the total of lost time is kept.
  run.lag = StreamLag(StreamLag::Steps::kAny);
  if (run.callbacks.stall) run.callbacks.stall();
}

void AudioOutPlay::RequestRestart(const Run& run, AudioCoreBase::Exit exit) {
  std::unique_lock lock(restart_mutex_);
  const std::optional<int> delay_ms =
      restart_limit_.Request(now_ms(), exit == AudioCoreBase::Exit::kTimedOut);
  // The lock guards only the limiter and is released before the callback, so the owner's code does
  // not run under it.
  lock.unlock();
  // No delay means that the limiter refuses; the player then stays ended until someone starts it
  // again.
  if (!delay_ms) {
    log_error("[Audio][Device]Play<{0}> restart time limit", type_);
  } else if (run.callbacks.restart) {
    log_info("[Audio][Device]Play<{0}> restart", type_);
    run.callbacks.restart(*delay_ms);
  }
}

}  // namespace plax
