#include "media/record/mp4_writer.h"

#include <algorithm>

namespace plax {
namespace {

constexpr int64_t kBlockMs = 10;

// The mixer releases a source two to three steps after its first sample. Audio is written that
// much after its time, which puts it where the video of the same moment is.
constexpr int64_t kMixerLatencyMs = 3 * Mp4Writer::kStepMs;

// Lets the mixer hold that latency, and a late step on top, without cutting.
constexpr int kMixerRoomBlocks = 60;

constexpr int64_t kDiskCheckIntervalMs = 10'000;
constexpr int64_t kMaxLagMs = 2000;
constexpr int kMaxLaggingSteps = 20;

}  // namespace

Mp4Writer::Mp4Writer(std::unique_ptr<Mp4File> file, AudioSourceMixer& mixer,
                     std::function<bool()> has_disk_space)
    : file_(std::move(file)), mixer_(mixer), has_disk_space_(std::move(has_disk_space)) {
  mixer_.Clear();
  mixer_.set_base_delay(kMixerRoomBlocks);
}

void Mp4Writer::WriteVideo(const Mp4VideoFrame& frame) {
  if (!failed()) error_ = file_->WriteVideoSample(frame);
}

int64_t Mp4Writer::Step(int64_t time_ms) {
  CheckDiskSpace(time_ms);
  const auto lag_ms = [&] { return time_ms - kMixerLatencyMs - audio_end_ms_; };
  if (lag_ms() >= 0) WriteAudio(kStepMs);

  lagging_steps_ = lag_ms() > kMaxLagMs ? lagging_steps_ + 1 : 0;
  if (lagging_steps_ > kMaxLaggingSteps && !failed()) error_ = Mp4Error::kTooSlow;
  return std::clamp<int64_t>(-lag_ms(), 0, kStepMs);
}

int64_t Mp4Writer::Finish(int64_t time_ms) {
  while (!failed() && audio_end_ms_ < time_ms) WriteAudio(kBlockMs);
  if (!file_->Finish() && !failed()) error_ = Mp4Error::kNoSpace;
  return file_->duration_ms();
}

void Mp4Writer::CheckDiskSpace(int64_t time_ms) {
  if (last_disk_check_ms_ && time_ms - *last_disk_check_ms_ <= kDiskCheckIntervalMs) return;
  last_disk_check_ms_ = time_ms;
  if (!failed() && !has_disk_space_()) error_ = Mp4Error::kNoSpace;
}

void Mp4Writer::WriteAudio(int64_t length_ms) {
  if (failed()) return;
  const auto blocks = static_cast<int>(length_ms / kBlockMs);
  Pcm pcm = mixer_.GetMixedData(blocks, kMp4AudioRateHz, /*padded=*/false);
  pcm.resize(length_ms * kMp4AudioRateHz / 1000);
  error_ = file_->WriteAudioSamples(pcm);
  audio_end_ms_ += length_ms;
}

}  // namespace plax
