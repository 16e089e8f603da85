/*
 * Keeps the format and read position shared by the sound file readers, and chooses a reader for a
 * file. A reader's `Open` ends in `Opened`, after which `Read` advances through the file by way of
 * `ReadFrames`.
 */
#include "media/codec/audio/audio_parse.h"

#include <algorithm>
#include <limits>

#include "media/codec/audio/audio_parse_mp3.h"
#include "media/codec/audio/audio_parse_wave.h"

namespace plax {

int64_t AudioParse::Format::duration_ms() const {
  // A header may claim any length.
  constexpr int64_t kMaxFrames = std::numeric_limits<int64_t>::max() / 1000;
  return rate_hz > 0 ? std::min(frames, kMaxFrames) * 1000 / rate_hz : 0;
}

AudioParse::OpenResult AudioParse::Opened(const Format& format, int64_t max_duration_ms) {
  format_ = format;
  position_ = 0;
  return format.exceeds(max_duration_ms) ? OpenResult::kTooLong : OpenResult::kOpened;
}

std::vector<int16_t> AudioParse::Read(int blocks) {
  // Rounds down to whole frames: at 11025 Hz one block is 110 frames, while 100 blocks in one call
  // are 11025.
  const int64_t count =
      std::min(int64_t{format_.rate_hz} * blocks / 100, format_.frames - position_);
  // Also catches a reader that was never opened, whose zero channels would otherwise be a divisor
  // below.
  if (count <= 0) return {};
  std::vector<int16_t> pcm = ReadFrames(position_, count);
  // Advances by what was delivered, so a failed read leaves the position alone.
  position_ += std::ssize(pcm) / format_.channels;
  return pcm;
}

std::vector<int16_t> AudioParse::GetAllData() {
  if (format_.frames <= 0) return {};
  return ReadFrames(0, format_.frames);
}

bool AudioParse::Seek(int64_t frame) {
  if (frame < 0 || frame >= format_.frames) return false;
  position_ = frame;
  return true;
}

std::unique_ptr<AudioParse> CreateAudioParse(const std::filesystem::path& path) {
  std::unique_ptr<AudioParse> reader = std::make_unique<AudioParseWave>();
  AudioParse::OpenResult result = reader->Open(path, kMaxSoundFileMs);
  // A file that is too long was recognised, so it is not tried as MP3.
  if (result == AudioParse::OpenResult::kFailed) {
    reader = std::make_unique<AudioParseMp3>();
    result = reader->Open(path, kMaxSoundFileMs);
  }
  if (result != AudioParse::OpenResult::kOpened) return nullptr;
  return reader;
}

}  // namespace plax
