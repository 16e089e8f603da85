// Looks into media files with the ffprobe and ffmpeg programs, as an independent check.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/media/test_audio.h"

namespace plax::test {

struct ProbedStream {
  std::string codec;
  int width = 0;
  int height = 0;
  int rate_hz = 0;
  int channels = 0;
  int frames = 0;  // that could be decoded
  double duration_ms = 0;
  // Pictures a second: what tools take as the track's frame clock (ffprobe's r_frame_rate).
  double guessed_rate = 0;
};

struct ProbedFile {
  std::optional<ProbedStream> video;
  std::optional<ProbedStream> audio;
  double duration_ms = 0;
  // The warnings and errors of both programs on decoding the whole file; empty for a sound one.
  std::string complaints;
};

ProbedFile probe_media(const std::filesystem::path& file);

// Runs ffmpeg quietly; the result is what it complained of.
std::string run_ffmpeg(const std::vector<std::string>& arguments);

// As mono at that rate. A file without a header needs `input_options` such as {"-f", "alaw"}.
Samples decode_audio(const std::filesystem::path& file, int rate_hz,
                     std::vector<std::string> input_options = {});

struct ShownPicture {
  double time_ms = 0;
  std::optional<int> number;  // see numbered_picture()
};

// Every picture of the file's video, in order.
std::vector<ShownPicture> shown_pictures(const std::filesystem::path& file);

struct VideoSample {
  double time_ms = 0;  // on the file's timeline, where an edit list puts it
  double duration_ms = 0;
};

// Every sample of the file's video track as ffprobe reads it, also those that hold no picture.
std::vector<VideoSample> video_samples(const std::filesystem::path& file);

}  // namespace plax::test
