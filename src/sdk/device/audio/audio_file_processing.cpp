#include "sdk/device/audio/audio_file_processing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_beneath.h"
#include "media/dsp/apm_loader.h"
#include "media/dsp/audio_processing.h"

namespace plax {
namespace {

bool same_file(const File& one, const File& other) {
  struct stat first {
  }, second{};
  return ::fstat(one.descriptor(), &first) == 0 && ::fstat(other.descriptor(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

bool ProcessAudioFile(const std::filesystem::path& input, const std::string& output_folder,
                      const std::string& output_name, int rate_hz, std::stop_token stop) {
  // A test queued behind a clean-up must not empty an output that is there already.
  if (rate_hz < 1 || rate_hz % 100 != 0 || stop.stop_requested()) return false;
  // Without O_NONBLOCK the open of a pipe would wait for a writer; a regular file ignores it.
  File source(input, O_RDONLY | O_NONBLOCK);
  if (!source || source.size() < 0) return false;
  File target = OpenFileBeneath(output_folder, output_name, O_WRONLY | O_CREAT);
  // Emptying the output would empty an input that is the same file.
  if (!target || same_file(source, target) || ::ftruncate(target.descriptor(), 0) != 0) {
    return false;
  }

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

}  // namespace plax
