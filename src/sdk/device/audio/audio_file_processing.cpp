#include "sdk/device/audio/audio_file_processing.h"

#include <fcntl.h>

#include <algorithm>

#include "base/file.h"
#include "media/dsp/apm_loader.h"
#include "media/dsp/audio_processing.h"

namespace plax {

bool ProcessAudioFile(const std::filesystem::path& input, const std::filesystem::path& output,
                      int rate_hz, std::stop_token stop) {
  // A test queued behind a clean-up must not empty an output that is there already.
  if (rate_hz < 1 || rate_hz % 100 != 0 || stop.stop_requested()) return false;
  // Without O_NONBLOCK the open of a pipe would wait for a writer; a regular file ignores it.
  File source(input, O_RDONLY | O_NONBLOCK);
  if (!source || source.size() < 0) return false;
  std::error_code ignored;
  // Creating the output would empty an input that is the same file.
  if (std::filesystem::equivalent(input, output, ignored)) return false;
  File target(output, O_WRONLY | O_CREAT | O_TRUNC);
  if (!target) return false;

  plax_audio::AudioProcessing processing;
  processing.Init({});
  const int processing_rate_hz = plax_audio::GetApmSampleRate();
  ResamplerPool resampler;
  const size_t block_bytes = rate_hz / 100 * sizeof(int16_t);
  while (const std::optional<std::string> block = source.read(block_bytes)) {
    if (stop.stop_requested()) break;
    if (block->size() < block_bytes) return true;
    Pcm pcm = resampler.Resample(pcm_from_bytes(byte_view(*block)), rate_hz, processing_rate_hz);
    bool voice = true;
    processing.ProcessStream(pcm, voice, 0);
    pcm = resampler.Resample(pcm, processing_rate_hz, rate_hz);
    if (pcm.empty() || !target.write(text_view(pcm_bytes(pcm)))) break;
  }
  return false;
}

bool StaysInFolder(const std::filesystem::path& name) {
  return !name.empty() && name.is_relative() &&
         std::ranges::none_of(name, [](const std::filesystem::path& step) { return step == ".."; });
}

}  // namespace plax
