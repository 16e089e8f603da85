// plax-bench-codecs: the codecs of a call alone, on the same media and paced in real time, so that
// plax-bench can weigh what a call costs beyond encoding and decoding. It encodes and decodes the
// test picture with the call's H.264 encoder and decoder, and the marked sound with Opus, and logs
// its processor time as a member does.
//
//   plax-bench-codecs --size 1280x720 --fps 30 --bitrate 1500 --duration 10 --log codecs.log
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "film_grain.h"
#include "media/codec/audio/opus_decoder.h"
#include "media/codec/audio/opus_encoder.h"
#include "media/codec/video/h264_decoder.h"
#include "media/codec/video/video_encoder_factory.h"
#include "member_log.h"
#include "speech_marks.h"
#include "test_media.h"

namespace {

using namespace plax_bench;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Each field keeps its default when its flag is left out. Only log_path has no usable one, and
// parse() refuses to go on while it is empty.
struct Options {
  int width = 1280;
  int height = 720;
  int fps = 30;
  int bitrate_kbps = 1500;
  int duration_s = 10;
  std::string log_path;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--size") {
      if (std::sscanf(value.c_str(), "%dx%d", &options.width, &options.height) != 2) {
        throw std::invalid_argument("--size takes WxH");
      }
    } else if (flag == "--fps") {
      options.fps = std::stoi(value);
    } else if (flag == "--bitrate") {
      options.bitrate_kbps = std::stoi(value);
    } else if (flag == "--duration") {
      options.duration_s = std::stoi(value);
    } else if (flag == "--log") {
      options.log_path = value;
    } else {
      throw std::invalid_argument("unknown flag " + flag);
    }
  }
  // fps must be above zero here because run() divides by it for the encoder's setting, the time
  // stamps and the pacing.
  if (options.log_path.empty() || options.fps <= 0)
    throw std::invalid_argument("--log is required");
  return options;
}

// Adds the user and system time of the whole process since its start, so the cost of a stretch is
// the difference between two entries. The 0 takes the place where a member logs its current
// resident size; the last value is the peak, in kilobytes on Linux.
void log_cost(MemberLog& log) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto us = [](const timeval& time) {
    return int64_t(time.tv_sec) * 1'000'000 + time.tv_usec;
  };
  log.Add("cost", {us(usage.ru_utime) + us(usage.ru_stime), 0, usage.ru_maxrss});
}

int run(const Options& options) {
  plax::VideoEncodeParam param;
  param.width = options.width;
  param.height = options.height;
  // Whole milliseconds per picture, rounded down: 30 fps gives 33 and 25 fps gives 40.
  param.fps_denominator = 1000 / options.fps;
  param.bitrate_bps = options.bitrate_kbps * 1000;
  param.frame_skip = true;
  std::unique_ptr<plax::PlaxVideoEncoderBase> encoder;
  plax::FFMpegH264Decoder video_decoder;
  plax::OpusEncoder audio_encoder;
  plax::OpusDecoder audio_decoder;
  // As a call sets them up: x264 where it is installed, Opus with in-band FEC at 48 kHz.
  if (!plax::CreateVideoEncoder(encoder, param, true) || !video_decoder.Init() ||
      !audio_encoder.Init(kMarkRateHz, true, 1) || !audio_decoder.Init(kMarkRateHz, 1)) {
    std::fprintf(stderr, "plax-bench-codecs: a codec did not start\n");
    return 1;
  }
  MemberLog log;
  // An I420 picture takes a byte and a half per pixel, so 1280x720 needs 1,382,400 bytes. The cast
  // comes first so that the product is formed in size_t.
  std::vector<uint8_t> picture_out(size_t(options.width) * options.height * 3 / 2);
  std::vector<uint8_t> packet(4000);
  std::vector<int16_t> pcm(kMarkBlockSamples * 2);
  uint32_t picture_number = 0, block_number = 0;
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(options.duration_s);
  const auto picture_interval = std::chrono::microseconds(1'000'000 / options.fps);
  // With all three deadlines at the start, the first pass does everything once, and the first cost
  // entry already includes one sound block and one picture.
  auto next_audio = start, next_video = start, next_cost = start;
  while (Clock::now() < end) {
    const auto now = Clock::now();
    if (now >= next_audio) {
      const auto block = MarkedBlock(block_number++);
      const int size = audio_encoder.Encode(block, packet);
      if (size > 0) audio_decoder.Decode(plax::ByteView(packet.data(), size_t(size)), pcm);
      // Counted from the last deadline and not from now: after a slow pass the loop catches up at
      // once, and the average stays at 50 blocks a second.
      next_audio += 20ms;
    }
    if (now >= next_video) {
      auto picture = plax_call::TestPicture(picture_number, options.width, options.height);
      AddGrain(picture, options.width, options.height, picture_number);
      // The time stamp is worked out from the picture's number, so rounding does not add up: at 30
      // fps pictures 1, 2 and 3 get 33, 66 and 100 ms.
      const plax::EncodedVideoFrame frame =
          encoder->Encode(picture, int64_t(picture_number) * 1000 / options.fps);
      ++picture_number;
      // An encoder that returns no data leaves nothing to decode. The number and the deadline move
      // on all the same, so the next picture keeps its place in time.
      if (!frame.data.empty()) {
        int width = options.width, height = options.height;
        video_decoder.Decode(frame.data, picture_out, width, height);
      }
      next_video += picture_interval;
    }
    if (now >= next_cost) {
      log_cost(log);
      next_cost += 1s;
    }
    // A deadline that has already passed makes this return at once, which is how late work is made
    // up.
    std::this_thread::sleep_until(std::min({next_audio, next_video, next_cost}));
  }
  // Closes the last stretch, which would otherwise go unmeasured after the latest entry of the
  // loop.
  log_cost(log);
  return log.Write(options.log_path) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(parse(argc, argv));
  } catch (const std::exception& error) {
    // Bad flags and other exceptions end with 2, while a codec that does not start or a log that
    // cannot be written ends with 1.
    std::fprintf(stderr, "plax-bench-codecs: %s\n", error.what());
    return 2;
  }
}
