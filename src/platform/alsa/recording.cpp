#include "platform/alsa/recording.h"

#include "platform/alsa/pcm_handle.h"

namespace plax::alsa {

Recording::Recording(std::unique_ptr<PcmHandle> pcm) : pcm_(std::move(pcm)) {}

Recording::~Recording() = default;

std::unique_ptr<Recording> Recording::open(const Device& device) {
  auto pcm = PcmHandle::open(device.id, Direction::kCapture);
  return std::unique_ptr<Recording>(pcm ? new Recording(std::move(pcm)) : nullptr);
}

bool Recording::supports(int rate_hz, int channels) const {
  return pcm_->supports(rate_hz, channels);
}

bool Recording::start(int rate_hz, int channels) {
  const QuietErrors quiet;
  rate_hz_ = rate_hz;
  channels_ = channels;
  block_.resize(static_cast<size_t>(rate_hz / 100) * channels);
  return pcm_->configure(rate_hz, channels) && snd_pcm_start(pcm_->get()) >= 0;
}

std::optional<std::span<const int16_t>> Recording::read_block(std::chrono::milliseconds limit) {
  const QuietErrors quiet;
  long result = snd_pcm_readi(pcm_->get(), &block_[filled_samples_],
                              (block_.size() - filled_samples_) / channels_);
  if (result > 0) {
    filled_samples_ += result * channels_;
  } else if (result == 0 || result == -EAGAIN) {
    result = snd_pcm_wait(pcm_->get(), static_cast<int>(limit.count()));
  }
  // The next read starts a stream that was recovered.
  if (result < 0 && !pcm_->recover(result)) return std::nullopt;
  if (filled_samples_ < block_.size()) return std::span<const int16_t>();
  filled_samples_ = 0;
  return block_;
}

}  // namespace plax::alsa
