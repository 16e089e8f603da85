// One recording on disk: takes Annex B frames and PCM, and lays them out as an audio track that
// begins at time 0 and a video track whose pictures stand at the times they came.
//
// The container must know all its tracks before the first sample, and video may begin late or
// never, so audio waits in a spool until the first picture or the close. Not thread-safe.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "media/codec/audio/aac_encoder.h"
#include "media/dsp/pcm.h"
#include "media/record/h264_sample_builder.h"
#include "media/record/mp4_muxer.h"
#include "media/record/mp4_types.h"
#include "media/record/sample_spool.h"
#include "media/record/video_timeline.h"

namespace plax {

class Mp4File {
 public:
  // Null when the file cannot be created. `log` must not be empty.
  static std::unique_ptr<Mp4File> Create(const std::filesystem::path& path, Mp4LogCallback log);

  // The frame's timestamp counts from the start of the recording, on the audio's clock; the frame
  // stands there and lasts until the next one. Frames before the first parameter sets are dropped;
  // an empty frame stands for a picture that the encoder skipped.
  Mp4Error WriteVideoSample(const Mp4VideoFrame& frame);

  // Mono, at `kMp4AudioRateHz`.
  Mp4Error WriteAudioSamples(PcmView pcm);

  // Completes the file as far as it can be; false when something was lost.
  bool Finish();

  int64_t duration_ms() const { return muxer_.duration_ms(); }

 private:
  Mp4File(File file, const std::filesystem::path& folder, Mp4LogCallback log);

  bool StartTracks(const std::optional<Mp4VideoFormat>& video);
  bool WriteVideo(ByteView sample, int64_t time_ms, bool sync);
  bool WriteAdtsFrames(const std::vector<Bytes>& frames);

  Mp4LogCallback log_;
  Mp4Muxer muxer_;
  std::optional<SampleSpool> early_audio_;  // until the tracks are started
  AACEncoder aac_encoder_;
  H264SampleBuilder sample_builder_;
  VideoTimeline video_timeline_;
};

}  // namespace plax
