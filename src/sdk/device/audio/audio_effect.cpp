#include "sdk/device/audio/audio_effect.h"

#include <algorithm>

#include "media/codec/audio/audio_parse.h"

namespace plax {

std::shared_ptr<AudioEffect> AudioEffect::Load(const std::filesystem::path& path, int rate_hz) {
  const std::unique_ptr<AudioParse> file = CreateAudioParse(path);
  if (!file) return nullptr;
  const Pcm mono = TakeFirstPcmChannel(file->GetAllData(), file->channels());
  return std::make_shared<AudioEffect>(ResamplerPool().Resample(mono, file->sample_rate(), rate_hz),
                                       rate_hz);
}

Pcm AudioEffect::GetData(int blocks, int rate_hz, int& position) {
  const size_t block_samples = rate_hz_ / 100;
  const PcmView rest = PcmView(pcm_).subspan(std::min(position * block_samples, pcm_.size()));
  Pcm piece(blocks * block_samples);
  std::copy_n(rest.begin(), std::min(rest.size(), piece.size()), piece.begin());
  position = rest.size() > piece.size() ? position + blocks : 0;
  return resampler_.Resample(piece, rate_hz_, rate_hz);
}

}  // namespace plax
