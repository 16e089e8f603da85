/*
 * Records AAC audio and H.264 video into one MP4 file whose tracks start late, since the video
 * track needs a size and parameter sets that only the first usable picture brings. Until then
 * encoded audio waits in a spool, whose presence is also the flag for tracks not yet started. The
 * first such picture, or `Finish` when none came, starts the tracks and moves the spooled audio to
 * the muxer; later samples go there directly.
 */
#include "media/record/mp4_file.h"

#include <fcntl.h>

#include <algorithm>

namespace plax {
namespace {

constexpr uint8_t kSkippedPicture[4] = {};
constexpr int kMaxDimension = 0xFFFF;

Mp4Error error_unless(bool written) {
  return written ? Mp4Error::kNone : Mp4Error::kNoSpace;
}

}  // namespace

std::unique_ptr<Mp4File> Mp4File::Create(const std::filesystem::path& path, Mp4LogCallback log) {
  File output(path, O_RDWR | O_CREAT | O_TRUNC);
  if (!output) return nullptr;
  std::error_code error;
  // Made absolute because a bare file name has no parent path to give the spool as its folder.
  const auto folder = std::filesystem::absolute(path, error).parent_path();
  std::unique_ptr<Mp4File> file(new Mp4File(std::move(output), folder, std::move(log)));
  if (!file->muxer_.Reserve(0)) return nullptr;
  if (!file->aac_encoder_.Init(kMp4AudioRateHz)) {
    file->log_(Mp4LogType::kError, "mp4 add audio track failed.");
    return nullptr;
  }
  return file;
}

Mp4File::Mp4File(File file, const std::filesystem::path& folder, Mp4LogCallback log)
    : log_(std::move(log)), muxer_(std::move(file)), early_audio_(std::in_place, folder) {}

Mp4Error Mp4File::WriteVideoSample(const Mp4VideoFrame& frame) {
  const bool has_track = !early_audio_;
  if (frame.data.empty()) {
    return error_unless(!has_track || WriteVideo(kSkippedPicture, frame.timestamp_ms, true));
  }
  const std::optional<H264Sample> sample = sample_builder_.Build(frame.data);
  if (!sample) return Mp4Error::kVideoFormat;
  if (sample->data.empty()) return Mp4Error::kNone;
  if (has_track) return error_unless(WriteVideo(sample->data, frame.timestamp_ms, sample->sync));

  const auto [shorter, longer] = std::minmax(frame.width, frame.height);
  if (shorter < 1 || longer > kMaxDimension) {
    log_(Mp4LogType::kError, "mp4 add video track failed");
    // The sets taken so far are dropped, so a later picture starts over, while audio keeps going
    // to the spool.
    sample_builder_ = {};
    return Mp4Error::kNone;
  }
  // The first picture stands at its time too, so the track may begin after the audio.
  const int64_t start_ticks = video_timeline_.Place(frame.timestamp_ms);
  const Mp4VideoFormat format{frame.width, frame.height, sample_builder_.DecoderConfiguration(),
                              start_ticks};
  if (!StartTracks(format)) return Mp4Error::kNoSpace;
  // Goes to the muxer directly, as `WriteVideo` would place the same time on the timeline twice.
  return error_unless(muxer_.WriteVideo(sample->data, start_ticks, sample->sync));
}

bool Mp4File::WriteVideo(ByteView sample, int64_t time_ms, bool sync) {
  return muxer_.WriteVideo(sample, video_timeline_.Place(time_ms), sync);
}

Mp4Error Mp4File::WriteAudioSamples(PcmView pcm) {
  return error_unless(WriteAdtsFrames(aac_encoder_.Encode(pcm)));
}

bool Mp4File::WriteAdtsFrames(const std::vector<Bytes>& frames) {
  return std::ranges::all_of(frames, [this](ByteView adts) {
    // The muxer gets frames without their ADTS header. `min` turns a frame shorter than the header
    // into an empty one instead of an out-of-range subspan.
    const ByteView raw = adts.subspan(std::min(adts.size(), kAdtsHeaderBytes));
    return early_audio_ ? early_audio_->Append(raw) : muxer_.WriteAudio(raw);
  });
}

bool Mp4File::StartTracks(const std::optional<Mp4VideoFormat>& video) {
  SampleSpool audio = std::move(*early_audio_);
  // Emptied even if `Start` then fails, so the tracks are started once at most.
  early_audio_.reset();
  if (!muxer_.Start(aac_encoder_.config(), video)) return false;
  if (video) log_(Mp4LogType::kInfo, "mp4 add video track");
  log_(Mp4LogType::kInfo, "mp4 add audio track");
  return audio.Drain([this](ByteView frame) { return muxer_.WriteAudio(frame); });
}

bool Mp4File::Finish() {
  bool complete = !early_audio_ || StartTracks(std::nullopt);
  // The encoder's last frames must follow the spooled ones, so the flush comes after the start,
  // and is skipped if that failed.
  complete = complete && WriteAdtsFrames(aac_encoder_.Flush());
  // `muxer_.Finish()` stands first so that it runs even after a failed write.
  return muxer_.Finish() && complete;
}

}  // namespace plax
