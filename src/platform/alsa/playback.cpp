#include "platform/alsa/playback.h"

#include <algorithm>

#include "platform/alsa/pcm_handle.h"

namespace plax::alsa {
namespace {

constexpr long kFrameBytes = sizeof(int16_t);

}  // namespace

Playback::Playback(std::unique_ptr<PcmHandle> pcm, int rate_hz)
    : pcm_(std::move(pcm)), block_frames_(rate_hz / 100) {}

Playback::~Playback() = default;

std::unique_ptr<Playback> Playback::open(const Device& device, int rate_hz) {
  auto pcm = PcmHandle::open("plug:'" + device.id + "'", Direction::kPlayback);
  if (!pcm || !pcm->configure(rate_hz, 1)) return nullptr;
  return std::unique_ptr<Playback>(new Playback(std::move(pcm), rate_hz));
}

void Playback::write(ByteView block) {
  waiting_.insert(waiting_.end(), block.begin(), block.end());
  ++written_blocks_;
  flush();
}

void Playback::flush() {
  const QuietErrors quiet;
  if (failed_ || waiting_.empty()) return;
  const long frames = snd_pcm_writei(pcm_->get(), waiting_.data(), waiting_.size() / kFrameBytes);
  if (frames >= 0) {
    waiting_.erase(waiting_.begin(), waiting_.begin() + frames * kFrameBytes);
    accepted_frames_ += frames;
  } else if (frames != -EAGAIN) {
    failed_ = !pcm_->recover(frames);
  }
}

std::optional<Playback::Progress> Playback::advance() {
  flush();
  const QuietErrors quiet;
  snd_pcm_sframes_t unplayed_frames = 0;
  if (const int error = failed_ ? 0 : snd_pcm_delay(pcm_->get(), &unplayed_frames); error < 0) {
    failed_ = !pcm_->recover(error);
    unplayed_frames = 0;
  }
  if (failed_) return std::nullopt;
  const int64_t played =
      (accepted_frames_ - std::clamp<int64_t>(unplayed_frames, 0, accepted_frames_)) /
      block_frames_;
  return Progress{played, static_cast<int>(written_blocks_ - played)};
}

}  // namespace plax::alsa
