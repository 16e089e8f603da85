#include "platform/alsa/capture_level.h"

#include <cmath>

#include "platform/alsa/pcm_handle.h"

namespace plax::alsa {
namespace {

// A card has one mixer for all its devices; a plug-in's bears the plug-in's name.
std::string mixer_name(const std::string& id) {
  const size_t card = id.find("CARD=");
  return card == std::string::npos ? id : "hw:" + id.substr(card, id.find(',', card) - card);
}

// The mixer's first control that has an input level.
class LevelControl {
 public:
  explicit LevelControl(const Device& device) {
    if (snd_mixer_open(&mixer_, 0) < 0 ||
        snd_mixer_attach(mixer_, mixer_name(device.id).c_str()) < 0 ||
        snd_mixer_selem_register(mixer_, nullptr, nullptr) < 0 || snd_mixer_load(mixer_) < 0) {
      return;
    }
    control_ = snd_mixer_first_elem(mixer_);
    while (control_ && !(snd_mixer_selem_has_capture_volume(control_) &&
                         snd_mixer_selem_get_capture_volume_range(control_, &min_, &max_) >= 0 &&
                         max_ > min_)) {
      control_ = snd_mixer_elem_next(control_);
    }
  }
  ~LevelControl() {
    if (mixer_) snd_mixer_close(mixer_);
  }
  LevelControl(const LevelControl&) = delete;
  LevelControl& operator=(const LevelControl&) = delete;

  std::optional<double> get() const {
    long value = 0;
    if (!control_ ||
        snd_mixer_selem_get_capture_volume(control_, SND_MIXER_SCHN_MONO, &value) < 0) {
      return std::nullopt;
    }
    return static_cast<double>(value - min_) / static_cast<double>(max_ - min_);
  }

  bool set(double level) {
    const long value = min_ + std::lround(level * static_cast<double>(max_ - min_));
    return control_ && snd_mixer_selem_set_capture_volume_all(control_, value) >= 0;
  }

 private:
  const QuietErrors quiet_;
  snd_mixer_t* mixer_ = nullptr;
  snd_mixer_elem_t* control_ = nullptr;
  long min_ = 0;
  long max_ = 0;
};

}  // namespace

std::optional<double> capture_level(const Device& device) {
  return LevelControl(device).get();
}

bool set_capture_level(const Device& device, double level) {
  return LevelControl(device).set(level);
}

}  // namespace plax::alsa
