#include "platform/alsa/pcm_handle.h"

namespace plax::alsa {
namespace {

constexpr unsigned kPeriodUs = 10'000;
// Room for the deepest queue of the player. Only what is in it counts as delay.
constexpr unsigned kBufferUs = 320'000;

void ignore_error(const char*, int, const char*, int, const char*, va_list) {}

}  // namespace

QuietErrors::QuietErrors() : previous_(snd_lib_error_set_local(ignore_error)) {}

std::unique_ptr<PcmHandle> PcmHandle::open(const std::string& name, Direction direction,
                                           int* error) {
  const QuietErrors quiet;
  snd_pcm_t* pcm = nullptr;
  const int result = snd_pcm_open(
      &pcm, name.c_str(),
      direction == Direction::kCapture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
      SND_PCM_NONBLOCK);
  if (error) *error = result;
  return std::unique_ptr<PcmHandle>(result < 0 ? nullptr : new PcmHandle(pcm));
}

PcmHandle::~PcmHandle() {
  const QuietErrors quiet;
  snd_pcm_close(pcm_);
}

PcmHandle::Parameters PcmHandle::parameters_for(int rate_hz, int channels) const {
  const QuietErrors quiet;
  snd_pcm_hw_params_t* wanted = nullptr;
  snd_pcm_hw_params_malloc(&wanted);
  Parameters parameters(wanted, &snd_pcm_hw_params_free);
  if (!wanted || snd_pcm_hw_params_any(pcm_, wanted) < 0 ||
      snd_pcm_hw_params_set_access(pcm_, wanted, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      snd_pcm_hw_params_set_format(pcm_, wanted, SND_PCM_FORMAT_S16) < 0 ||
      snd_pcm_hw_params_set_channels(pcm_, wanted, channels) < 0 ||
      snd_pcm_hw_params_set_rate(pcm_, wanted, rate_hz, 0) < 0) {
    parameters.reset();
  }
  return parameters;
}

bool PcmHandle::supports(int rate_hz, int channels) const {
  return parameters_for(rate_hz, channels) != nullptr;
}

bool PcmHandle::configure(int rate_hz, int channels) {
  const QuietErrors quiet;
  const Parameters parameters = parameters_for(rate_hz, channels);
  unsigned period_us = kPeriodUs;
  unsigned buffer_us = kBufferUs;
  return parameters &&
         snd_pcm_hw_params_set_period_time_near(pcm_, parameters.get(), &period_us, nullptr) >= 0 &&
         snd_pcm_hw_params_set_buffer_time_near(pcm_, parameters.get(), &buffer_us, nullptr) >= 0 &&
         snd_pcm_hw_params(pcm_, parameters.get()) >= 0;
}

bool PcmHandle::recover(long error) {
  const QuietErrors quiet;
  return (error == -EPIPE || error == -ESTRPIPE) && snd_pcm_prepare(pcm_) >= 0;
}

}  // namespace plax::alsa
