/*
 * Records numbered pictures and sound into MP4 files, then reads the files back to check times,
 * content and error handling. The Mp4Maker fixture replaces the recorder's threads by a queue
 * ordered by due time, which is worked off as a test moves the simulated clock on. Camera supplies
 * each picture raw and encoded, and the number read back from a decoded picture tells which one it
 * is. Closing the recorder delivers the status that probe compares with the file, so it must come
 * first. The last test uses real threads instead.
 */
#include "media/record/mp4_maker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <map>
#include <thread>

#include "base/thread/framework_thread.h"
#include "media/codec/video/video_encoder_factory.h"
#include "support/media/media_file.h"
#include "support/media/test_picture.h"
#include "support/simulated_clock.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace plax::test {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

constexpr int kFrameMs = 50;

// Gives numbered pictures to a recorder in both forms, as a video sender does.
struct Camera {
  void send(const Mp4FrameCallback& input, int number) {
    const Bytes picture = numbered_picture(param.width, param.height, number, grain);
    // Asked for before each picture, so that a test can change param between two pictures and have
    // the next one encoded accordingly.
    ASSERT_TRUE(CreateVideoEncoder(encoder, param, prefer_x264));
    input({PixelFormat::kI420, picture, param.width, param.height}, MP4RecordType::kRawPictures);
    input({PixelFormat::kOpaque, encoder->Encode(picture, number * kFrameMs).data, param.width,
           param.height},
          MP4RecordType::kH264);
  }

  // The rate is a fraction, 1000 / 50, which makes 20 pictures a second.
  VideoEncodeParam param{160, 120, 1000, kFrameMs, 300'000};
  bool prefer_x264 = false;
  int grain = 0;
  std::unique_ptr<PlaxVideoEncoderBase> encoder{};
};

// A recorder in simulated time, with its two threads as one queue of tasks.
class Mp4Maker : public testing::Test {
 protected:
  void make(MP4RecordType type = MP4RecordType::kH264) {
    const auto post = [this](std::function<void()> task, int64_t delay_ms) {
      // Tasks due at the same time keep the order in which they were posted. With threads_run off
      // the task is dropped and the recorder is told so by the result.
      if (threads_run) tasks.emplace(now_ms() + delay_ms, std::move(task));
      return threads_run;
    };
    recorder = CreateMp4Maker(
        type,
        {.on_status = [this](const Mp4StatusInfo& status) { codes.push_back(status.code); },
         .on_close =
             [this](const Mp4StatusInfo& status, const Mp4ResultCallback&, const void*) {
               codes.push_back(status.code);
               closed = status;
             },
         .on_error = [this](int code) { errors.push_back(code); },
         .on_log = [this](Mp4LogType, const std::string& text) { log.push_back(text); }},
        {post, post, [this](const std::filesystem::path&) { return free_mib; }});
    // Kept apart from the recorder, so that a test can go on calling it after the recorder is
    // destroyed.
    input = recorder->GetVideoFrameCallback();
  }

  void open(MP4RecordType type = MP4RecordType::kH264) {
    make(type);
    ASSERT_TRUE(recorder->CreateFile(path));
  }

  // Bits, to be combined with |. Silence and tone share one speaker id, so a run uses one or the
  // other.
  enum Feed { kVideo = 1, kSilence = 2, kTone = 4 };

  // A picture's number is its time, in frames.
  void run(int length_ms, int feed) {
    // The member time_ms carries on from one run to the next, so picture numbers do too. The end
    // is excluded: a first run of 100 ms sends pictures 0 and 1.
    for (const int end_ms = time_ms + length_ms; time_ms < end_ms; time_ms += 10) {
      if (feed & kVideo && time_ms % kFrameMs == 0) camera.send(input, time_ms / kFrameMs);
      if (feed & kSilence) recorder->PushAudioData(1, Pcm(160), 16000, false);
      if (feed & kTone) recorder->PushAudioData(1, tone.next_ms(10), 16000, false);
      // Due tasks run after the input of this step and before the clock moves, so a task sees what
      // arrived at its own time.
      run_due_tasks();
      clock.advance_ms(10);
    }
  }

  // Hands over pictures at those times, in ms from the start of the recording, with sound all
  // along from time 0; and closes the recording 300 ms after the last picture.
  void hand_over(const std::vector<int>& picture_times_ms) {
    // Numbers here are positions in the list, not times, and the local time_ms hides the member.
    // The inner loop relies on ascending times, as it waits for the next one in the list.
    auto next = picture_times_ms.begin();
    for (int time_ms = 0; time_ms <= picture_times_ms.back() + 300; ++time_ms) {
      if (time_ms % 10 == 0) recorder->PushAudioData(1, Pcm(160), 16000, false);
      for (; next != picture_times_ms.end() && *next == time_ms; ++next) {
        camera.send(input, static_cast<int>(next - picture_times_ms.begin()));
      }
      run_due_tasks();
      clock.advance_ms(1);
    }
    recorder->Close(0);
  }

  void run_due_tasks() {
    while (!tasks.empty() && tasks.begin()->first <= now_ms()) {
      // Taken out of the queue before it runs, because a task may post another one. The node lives
      // until the call returns.
      tasks.extract(tasks.begin()).mapped()();
      // Time spent in a task can make further tasks due, which the loop then runs as well.
      clock.advance_ms(task_cost_ms);
    }
  }

  ProbedFile probe() const {
    ProbedFile file = probe_media(path);
    EXPECT_EQ(file.complaints, "");
    // The time comes from the closing status, so the recorder has to be closed before this.
    EXPECT_NEAR(file.duration_ms, closed.time, 2);
    return file;
  }

  SimulatedClock clock;
  TempFolder folder;
  std::string path = folder / "recording.mp4";
  std::multimap<int64_t, std::function<void()>> tasks;
  bool threads_run = true;
  int task_cost_ms = 0;
  double free_mib = 1000;
  int time_ms = 0;
  Camera camera;
  Tone tone{1000, 16000};

  std::vector<int> codes;
  std::vector<int> errors;
  std::vector<std::string> log;
  Mp4StatusInfo closed;
  Mp4FrameCallback input;
  // Declared last and so destroyed first: its destructor closes an open file and calls back into
  // the lists, clock and queue above, which must still exist then.
  std::unique_ptr<Mp4v2Maker> recorder;
};

struct Recording {
  const char* name;
  MP4RecordType type;
  bool x264;
  // Sound starts at 0 in any case. With 1500 the first picture is number 30, and the video track
  // begins late.
  int video_start_ms;
};

class Mp4Recording : public Mp4Maker, public testing::WithParamInterface<Recording> {};

INSTANTIATE_TEST_SUITE_P(, Mp4Recording,
                         testing::Values(Recording{"OpenH264", MP4RecordType::kH264, false, 0},
                                         Recording{"X264Late", MP4RecordType::kH264, true, 1500},
                                         Recording{"Raw", MP4RecordType::kRawPictures, false, 0},
                                         Recording{"RawLate", MP4RecordType::kRawPictures, false,
                                                   1500}),
                         [](const auto& info) { return info.param.name; });

TEST_P(Mp4Recording, HoldsEveryFrameWithAudioInStep) {
  const int start_ms = GetParam().video_start_ms;
  camera.prefer_x264 = GetParam().x264;
  open(GetParam().type);
  run(start_ms, kSilence);
  run(3000 - start_ms, kVideo | kSilence);
  // The tone begins together with picture 60, which gives one moment to find in both tracks. The
  // extra 10 ms let the picture at 4000 ms in.
  run(1010, kVideo | kTone);
  // The last picture, at 4000 ms, lasts as long as the one before it.
  EXPECT_NEAR(recorder->Close(0), 4050, 25);
  EXPECT_THAT(codes, ElementsAre(201, 0));
  EXPECT_EQ(closed.file, path);

  const ProbedFile file = probe();
  ASSERT_TRUE(file.video && file.audio);
  EXPECT_EQ(std::tuple(file.video->codec, file.video->width, file.video->height),
            std::tuple("h264", 160, 120));
  EXPECT_EQ(std::tuple(file.audio->codec, file.audio->rate_hz, file.audio->channels),
            std::tuple("aac", 48000, 1));
  EXPECT_NEAR(file.video->duration_ms, 4050 - start_ms, 15);

  const std::vector<ShownPicture> pictures = shown_pictures(path);
  const int first = start_ms / kFrameMs;
  // Pictures 0 to 80 are sent in a full run, or 51 of them when the first is number 30.
  ASSERT_EQ(std::ssize(pictures), 81 - first) << "the last frame was still queued at the close";
  for (int i = 0; i < std::ssize(pictures); ++i) EXPECT_EQ(pictures[i].number, first + i);

  const Samples heard = decode_audio(path, 16000);
  const double tone_ms = onset_ms(heard, 16000, 3000).value_or(0);
  // Onset of the tone less the time of picture 60 as shown; a positive value means that the sound
  // is late.
  const double audio_late_ms = tone_ms - pictures[3000 / kFrameMs - first].time_ms;
  RecordProperty("audio_late_ms", std::to_string(audio_late_ms));
  EXPECT_NEAR(audio_late_ms, 0, 100);
  // 15000 samples are about 940 ms, just inside the 1010 ms of tone, so a cut or silent end would
  // lower the share.
  EXPECT_GT(tone_share(SampleView(heard).last(15000), 16000, 1000), 0.98) << "up to the end";
}

// Pictures handed over at these times, in ms from the start of the sound.
struct PictureTimes {
  const char* name;
  std::vector<int> times_ms;
};

// GoogleTest finds this by argument lookup and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const PictureTimes& times, std::ostream* out) {
  *out << times.name;
}

std::vector<int> at_15_fps(int from_ms, int to_ms, std::vector<int> times_ms = {}) {
  // Multiplying before dividing keeps the rounding from adding up: 0, 66, 133, 200. New times go
  // behind those passed in, which is how the list with a pause is made.
  for (int n = 0; from_ms + n * 200 / 3 < to_ms; ++n) times_ms.push_back(from_ms + n * 200 / 3);
  return times_ms;
}

// Two at a time, 15 ms apart, so that both come within one writer step.
std::vector<int> in_pairs(int to_ms) {
  std::vector<int> times_ms;
  for (int time_ms = 0; time_ms < to_ms; time_ms += 140)
    times_ms.insert(times_ms.end(), {time_ms, time_ms + 15});
  return times_ms;
}

// The gaps between pictures that a call's playout hands over at 15 a second.
std::vector<int> with_a_calls_jitter(int to_ms) {
  // The ten gaps add up to 667 ms, so the mean is that of 15 pictures a second although single
  // gaps run from 40 to 85 ms.
  constexpr int kGapsMs[] = {45, 85, 60, 75, 40, 80, 70, 55, 82, 75};
  std::vector<int> times_ms;
  for (int time_ms = 0, n = 0; time_ms < to_ms; time_ms += kGapsMs[n++ % std::size(kGapsMs)]) {
    times_ms.push_back(time_ms);
  }
  return times_ms;
}

// The pause runs from 1933 to 6000 ms. The start at 8 s is later than the 5 s that ffprobe
// analyses.
const PictureTimes kPictureTimes[] = {
    {"At15Fps", at_15_fps(0, 3000)},
    {"At15FpsWithACallsJitter", with_a_calls_jitter(3000)},
    {"AroundAPauseOf4s", at_15_fps(6000, 7000, at_15_fps(0, 2000))},
    {"From8sAfterTheSound", at_15_fps(8000, 9500)},
    {"TwoInOneWriterStep", in_pairs(2000)},
};

class Mp4PictureTimes
    : public Mp4Maker,
      public testing::WithParamInterface<std::tuple<MP4RecordType, PictureTimes>> {};

INSTANTIATE_TEST_SUITE_P(
    , Mp4PictureTimes,
    testing::Combine(testing::Values(MP4RecordType::kH264, MP4RecordType::kRawPictures),
                     testing::ValuesIn(kPictureTimes)),
    [](const auto& info) {
      // Yields names such as EncodedAt15Fps, unique for each pair of type and times.
      return std::string(std::get<0>(info.param) == MP4RecordType::kH264 ? "Encoded" : "Recoded") +
             std::get<1>(info.param).name;
    });

// The finest of the usual display rates, 60 a second.
constexpr double kDisplayStepMs = 1000.0 / 60;

// Each picture stands within a display step of the time it came, on the sound's clock, and lasts
// until the next one; the last one as long as the one before it.
TEST_P(Mp4PictureTimes, EachPictureStandsAtItsTimeUntilTheNext) {
  const std::vector<int>& times_ms = std::get<1>(GetParam()).times_ms;
  open(std::get<0>(GetParam()));
  hand_over(times_ms);
  const ProbedFile file = probe_media(path);
  // ffprobe gives up describing a track that begins more than its 5 s of analysis after the other.
  if (times_ms.front() < 5000) {
    EXPECT_EQ(file.complaints, "");
  }
  EXPECT_NEAR(file.duration_ms, closed.time, 2);
  EXPECT_NEAR(file.audio.value().duration_ms, times_ms.back() + 300, 25);
  // Decodes the whole file and throws the result away, so that damage anywhere in it shows up as
  // an error message.
  EXPECT_EQ(run_ffmpeg({"-v", "error", "-i", path, "-f", "null", "-"}), "");

  const std::vector<VideoSample> samples = video_samples(path);
  ASSERT_EQ(samples.size(), times_ms.size());
  // Taken from the track, since ffprobe cuts the last sample of a track that begins late short.
  const double video_end_ms = samples.front().time_ms + file.video.value().duration_ms;
  // The last picture has no successor to set its length, so the end of the track is compared with
  // the length before it.
  EXPECT_NEAR(video_end_ms - samples.back().time_ms, samples.end()[-2].duration_ms, 0.1)
      << "the last picture lasts as long as the one before it";
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    EXPECT_NEAR(samples[i].time_ms, times_ms[i], kDisplayStepMs);
    if (i + 1 == samples.size()) break;
    EXPECT_NEAR(samples[i].duration_ms, samples[i + 1].time_ms - samples[i].time_ms, 0.1);
    // Pictures at least 60 ms apart must not shrink to a flash; the pairs 15 ms apart are exempt.
    if (times_ms[i + 1] - times_ms[i] >= 60) {
      EXPECT_GE(samples[i].duration_ms, 10);
    }
  }
}

// By default ffmpeg converts to MP4 at a constant rate, the one that it guesses from the track's
// times: a usual display rate, so that a call's 15 pictures a second become at most four times as
// many, and each picture keeps a place of its own at that rate.
TEST_P(Mp4PictureTimes, AConversionWithFfmpegsDefaultsKeepsEveryPictureAtItsTime) {
  const std::vector<int>& times_ms = std::get<1>(GetParam()).times_ms;
  // As a call's sender encodes: its parameter set declares 15.15 pictures a second.
  camera.prefer_x264 = true;
  // 1000 / 66 is the 15.15 pictures a second of the sender.
  camera.param.fps_denominator = 66;
  open(std::get<0>(GetParam()));
  hand_over(times_ms);
  EXPECT_EQ(run_ffmpeg({"-v", "error", "-i", path, "-f", "null", "-"}), "");
  const double rate = probe_media(path).video.value().guessed_rate;
  EXPECT_LE(rate, 60);
  // Nothing left over means that the guessed rate divides 60, as 15, 20 and 30 do, so its pictures
  // fall on display steps.
  EXPECT_EQ(std::fmod(60, rate), 0) << rate;

  const std::string converted = folder / "converted.mp4";
  const std::string complaints = run_ffmpeg({"-i", path, converted});
  // ffmpeg, too, reads only 5 s ahead to describe a track.
  if (times_ms.front() < 5000) {
    EXPECT_EQ(complaints, "");
  }
  const std::vector<ShownPicture> shown = shown_pictures(converted);
  // The first picture is shown from the start of the file, the last as long as the one before.
  const double end_ms = 2 * times_ms.end()[-1] - times_ms.end()[-2];
  // For the steady 15 a second, the pictures at 2866 and 2933 ms give an end of 3000 ms, thus
  // about 180 display steps.
  EXPECT_LE(std::ssize(shown), std::ceil(end_ms / kDisplayStepMs) + 1) << "four for each 1/15 s";
  std::map<int, double> first_shown_ms;
  for (const ShownPicture& picture : shown) {
    ASSERT_TRUE(picture.number) << "at " << picture.time_ms << " ms";
    // A picture repeated by the conversion has the same number; emplace leaves the first time in
    // place.
    first_shown_ms.emplace(*picture.number, picture.time_ms);
  }
  ASSERT_EQ(first_shown_ms.size(), times_ms.size()) << "pictures lost";
  // Starts at 1, because the first picture is stretched back to the start of the file.
  for (int i = 1; i < std::ssize(times_ms); ++i) {
    EXPECT_NEAR(first_shown_ms[i], times_ms[i], kDisplayStepMs + 0.5) << "picture " << i;
  }
}

TEST_F(Mp4Maker, WithoutVideoThereIsNoVideoTrack) {
  open();
  for (int i = 0; i < 200; ++i) {
    // A second speaker at another rate, to be mixed with the first and muted after one second. A
    // new Tone each time makes no click, as 10 ms hold exactly 30 periods of 3000 Hz.
    recorder->PushAudioData(2, Tone(3000, 48000).next_ms(10), 48000, /*mute=*/i >= 100);
    run(10, kTone);
  }
  // A slice without parameter sets before it cannot start a video track.
  input({PixelFormat::kOpaque, {0, 0, 0, 1, 0x41, 1, 2}, 160, 120}, MP4RecordType::kH264);
  recorder->Close(0);
  EXPECT_FALSE(probe().video);
  EXPECT_NEAR(closed.time, 2000, 25);
  const Samples heard = decode_audio(path, 16000);
  EXPECT_GT(tone_amplitude(heard, 16000, 1000), 8000);
  // The two lengths, about 940 and 875 ms, stay clear of the moment of muting.
  EXPECT_GT(tone_amplitude(SampleView(heard).first(15000), 16000, 3000), 7000);
  EXPECT_LT(tone_amplitude(SampleView(heard).last(14000), 16000, 3000), 100);
  // The recording is the one file left in the folder, so nothing temporary remains.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST_F(Mp4Maker, WithoutAudioTheTrackIsSilentAndTheRecorderCanBeUsedAgain) {
  make(MP4RecordType::kRawPictures);
  // The second round writes to the same path, so it also shows that an existing file is replaced.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(recorder->CreateFile(path));
    run(1000, kVideo);
    recorder->Close(0);
    const ProbedFile file = probe();
    ASSERT_TRUE(file.video && file.audio);
    EXPECT_EQ(file.video->frames, 20);
    // No sound was pushed at all, yet the audio track is as long as the video.
    EXPECT_NEAR(file.audio->duration_ms, 1000, 25);
  }
  EXPECT_LT(rms(decode_audio(path, 16000)), 1);
}

TEST_F(Mp4Maker, AClockThatStepsBackAddsNoTime) {
  open();
  run(500, kVideo);
  // The next picture comes with an earlier time than the last one; sample times in the file must
  // still increase.
  clock.advance_ms(-300);
  run(500, kVideo);
  recorder->Close(0);
  const ProbedFile file = probe();
  ASSERT_TRUE(file.video);
  EXPECT_EQ(file.video->frames, 20);
  EXPECT_NEAR(file.video->duration_ms, 950, 2) << "19 intervals of 50 ms, the step's of one tick";
}

TEST_F(Mp4Maker, ASkippedPictureIsStoredAsFourZeroBytes) {
  open();
  run(100, kVideo);
  input({PixelFormat::kOpaque}, MP4RecordType::kH264);
  run(100, kVideo);
  recorder->Close(0);
  const std::string file = read_file(path);
  // Twelve bytes after the start of "stsz" lies the sample count, followed by the size of each
  // sample. The 16 bytes are the count and three sizes, and the third belongs to the skipped
  // picture.
  const std::string sizes = file.substr(file.find("stsz") + 12, 16);
  EXPECT_EQ(sizes[3], 5) << "samples";
  // The explicit length is needed, since the string begins with zero bytes.
  EXPECT_EQ(sizes.substr(12), std::string("\0\0\0\4", 4));
}

TEST_F(Mp4Maker, RefusesFilesThatItCannotWrite) {
  make();
  EXPECT_FALSE(recorder->CreateFile(""));
  EXPECT_FALSE(recorder->CreateFile(folder / "missing/a.mp4"));
  EXPECT_FALSE(recorder->CreateFile(folder.write("plain", "") / "a.mp4"));
  // This device can be opened, but writing to it fails for lack of space.
  EXPECT_FALSE(recorder->CreateFile("/dev/full"));
  threads_run = false;
  EXPECT_FALSE(recorder->CreateFile(path));
  threads_run = true;
  // Just under the limit; the 10 further down is enough.
  free_mib = 9.9;
  EXPECT_FALSE(recorder->CreateFile(path));
  EXPECT_THAT(log.back(), HasSubstr("no space"));
  EXPECT_FALSE(std::filesystem::exists(path));

  // Input without an open file must be harmless, and the close still reports its code, with a
  // length of 0.
  run(100, kVideo | kTone);
  EXPECT_EQ(recorder->Close(7), 0);
  EXPECT_THAT(codes, ElementsAre(7));

  free_mib = 10;
  EXPECT_TRUE(recorder->CreateFile(path));
  // A second file is refused while one is open, and the first stays the one that gets closed.
  EXPECT_FALSE(recorder->CreateFile(folder / "second.mp4"));
  EXPECT_EQ(recorder->Close(0), 0);
  EXPECT_EQ(std::pair(closed.file, closed.code), std::pair(path, 0));
  EXPECT_THAT(read_file(path), HasSubstr("moov")) << "complete, though without a track";
  EXPECT_FALSE(CreateMp4Maker(MP4RecordType{2}, {}));
}

TEST_F(Mp4Maker, LowDiskSpaceStopsTheRecording) {
  open();
  run(1000, kVideo | kTone);
  // The drop comes at 1 s, but the recording ends at about 10 s, when the space is next looked at.
  // The error is reported once, and its code outlives the 0 passed to Close.
  free_mib = 5;
  run(10'000, kTone);
  EXPECT_THAT(errors, ElementsAre(2));
  EXPECT_NEAR(recorder->Close(0), 10'000, 250);
  EXPECT_EQ(closed.code, 2);
  probe();
}

TEST_F(Mp4Maker, ADiskThatFillsUpSuddenlyLeavesAPlayableFile) {
  rlimit original;
  getrlimit(RLIMIT_FSIZE, &original);
  // One MiB, reached well before the end: 5 Mbit/s fill it in under two seconds. Only the soft
  // limit is lowered, so that it can be raised again.
  const rlimit full{1 << 20, original.rlim_max};
  // Without this the signal would end the process; ignored, it lets the write fail with an error
  // that the recorder can handle.
  const auto handler = std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &full);
  camera.param = {320, 240, 1000, kFrameMs, 5'000'000};
  // Grain is hard to compress, which makes the encoded pictures large.
  camera.grain = 40;
  open();
  run(3000, kVideo | kTone);
  recorder->Close(0);
  // The limit holds for the whole process, so it is lifted before the file is read back and
  // checked.
  setrlimit(RLIMIT_FSIZE, &original);
  std::signal(SIGXFSZ, handler);

  EXPECT_THAT(errors, ElementsAre(2));
  EXPECT_EQ(closed.code, 2);
  const ProbedFile file = probe();
  ASSERT_TRUE(file.video);
  EXPECT_THAT(file.video->frames, testing::AllOf(testing::Gt(5), testing::Lt(60)));
}

TEST_F(Mp4Maker, ANewPictureSizeEndsAnEncodedRecording) {
  open();
  run(500, kVideo);
  // An encoded track has one size, so the eleventh picture cannot be added. The ten before it stay
  // in the file, and the error comes once.
  camera.param.width = 320;
  run(500, kVideo);
  EXPECT_THAT(errors, ElementsAre(1));
  EXPECT_THAT(log, Contains("mp4v2 maker error! code:1"));
  recorder->Close(1);
  EXPECT_EQ(probe().video.value().frames, 10);
}

TEST_F(Mp4Maker, RawPicturesAreScaledAndShortOnesDropped) {
  open(MP4RecordType::kRawPictures);
  // Odd sizes are rounded down, here to 128 by 96. The two refused sizes leave this one in force.
  EXPECT_TRUE(recorder->SetEncodeSize(129, 97));
  EXPECT_FALSE(recorder->SetEncodeSize(15, 720));
  EXPECT_FALSE(recorder->SetEncodeSize(1281, 720));
  run(500, kVideo);
  input({PixelFormat::kI420, Bytes(100), 1280, 720}, MP4RecordType::kRawPictures);
  // Too short even for the target size, where no scaling would be needed. Each short picture is
  // reported but does not stop the recording.
  input({PixelFormat::kI420, Bytes(100), 128, 96}, MP4RecordType::kRawPictures);
  camera.param.width = 320;
  run(500, kVideo);
  EXPECT_THAT(errors, ElementsAre(1, 1));
  recorder->Close(0);
  const ProbedStream video = probe().video.value();
  EXPECT_EQ(std::tuple(video.width, video.height, video.frames), std::tuple(128, 96, 20));
  EXPECT_EQ(shown_pictures(path).back().number, 19);
}

TEST_F(Mp4Maker, CatchesUpAfterAStallButGivesUpWhenTooSlow) {
  open();
  run(100, kTone);
  // One gap of 3 s is made up for by the writer, whereas tasks that cost 200 ms each keep it
  // behind for good.
  clock.advance_ms(3000);
  run(100, kTone);
  EXPECT_THAT(errors, IsEmpty());
  task_cost_ms = 200;
  run(100, kTone);
  EXPECT_THAT(errors, ElementsAre(3));
}

TEST_F(Mp4Maker, DestructionClosesTheFileAndCutsOffItsCallbacks) {
  open();
  int removals = 0;
  recorder->SetFrameTapRemover([&] { ++removals; });
  run(500, kVideo);
  recorder.reset();
  // Pictures and leftover tasks reach a recorder that is gone, and must change nothing. The feed
  // has to be video alone, since sound is pushed through the recorder pointer.
  run(500, kVideo);
  EXPECT_EQ(removals, 1);
  EXPECT_THAT(codes, ElementsAre(201, 0));
  EXPECT_EQ(probe().video.value().frames, 10);
}

TEST(Mp4MakerThreads, TheOwnerMayDropTheRecorderFromItsErrorCallback) {
  const TempFolder folder;
  std::unique_ptr<Mp4v2Maker> recorder;
  std::atomic<bool> dropped = false;
  // Both threads are declared after the recorder and the flag, so they are destroyed before what
  // their tasks use.
  WorkThread writer(thread_id::kMp4, "mp4 thread");
  WorkThread owner(thread_id::kVoipClient, "voip client thread");
  recorder = CreateMp4Maker(MP4RecordType::kH264, {.on_error = [&](int code) {
                              // Closes and destroys the recorder from within its own callback, so
                              // it must not touch itself afterwards.
                              recorder->Close(code);
                              recorder.reset();
                              dropped = true;
                            }});
  ASSERT_FALSE(recorder->CreateFile(folder / "a.mp4")) << "no writer thread yet";
  ASSERT_TRUE(writer.StartWithLoop() && owner.StartWithLoop());
  ASSERT_TRUE(recorder->CreateFile(folder / "a.mp4"));

  const Mp4FrameCallback input = recorder->GetVideoFrameCallback();
  Camera camera;
  {
    // Sound and pictures come from two threads at once. The jthread joins at the end of this
    // block, so nobody is using the recorder pointer when the error below resets it.
    std::jthread microphone([&] {
      for (int i = 0; i < 30; ++i) recorder->PushAudioData(1, Pcm(480, 100), 48000, false);
    });
    for (int number = 0; number < 10; ++number) camera.send(input, number);
  }
  camera.param.width = 320;
  EXPECT_TRUE(wait_until([&] {
    // Sent again and again in the new size, also while the recorder is being destroyed, so the
    // callback has to outlive it.
    camera.send(input, 10);
    return dropped.load();
  }));
  EXPECT_EQ(shown_pictures(folder / "a.mp4").size(), 10u);
}

}  // namespace
}  // namespace plax::test
