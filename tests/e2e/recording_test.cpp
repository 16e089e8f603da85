// Calls recorded as plax-call --record makes them, read back with ffprobe and ffmpeg as a user
// would: each picture of the recorded member must stand where the member took it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/media/media_file.h"
#include "support/temp_folder.h"
#include "support/wait.h"
#include "test_media.h"

namespace plax {
namespace {

using test::ChildProcess;

constexpr double kPicturesPerSecond = 15;  // as plax-call sends them

// A picture of the recording, with the frame number that its sender gave it.
struct RecordedPicture {
  double time_s = 0;
  std::optional<uint32_t> number;
};

// The decoded pictures, in order, at the times ffprobe gives them.
std::vector<RecordedPicture> recorded_pictures(const std::filesystem::path& file) {
  const test::TempFolder folder;
  const std::filesystem::path raw = folder / "pictures";
  const std::string size =
      std::to_string(plax_call::kWidth) + "x" + std::to_string(plax_call::kHeight);
  test::run_ffmpeg({"-i", file, "-map", "0:v", "-fps_mode", "passthrough", "-s", size, "-pix_fmt",
                    "gray", "-f", "rawvideo", raw});
  const std::string pixels = test::read_file(raw);
  const size_t picture_bytes = size_t{plax_call::kWidth} * plax_call::kHeight;

  const test::RunResult times =
      test::run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                 "frame=pts_time", "-of", "csv=p=0", file.string()});
  std::vector<RecordedPicture> pictures;
  std::istringstream lines(times.output);
  for (std::string line; std::getline(lines, line);) {
    const size_t offset = pictures.size() * picture_bytes;
    if (line.empty() || offset + picture_bytes > pixels.size()) continue;
    pictures.push_back(
        {std::stod(line),
         plax_call::PictureNumber(reinterpret_cast<const uint8_t*>(pixels.data() + offset),
                                  plax_call::kWidth, plax_call::kHeight)});
  }
  return pictures;
}

// What ffmpeg says of the file at the level of errors, on decoding it as a player would.
std::string decoding_errors(const std::filesystem::path& file) {
  return test::run({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-f", "null", "-"})
      .output;
}

// A local plax-service, and members of one channel in processes of their own.
class RecordedCall {
 public:
  RecordedCall() {
    service_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        test::built_program("plax-service").string(), "--settings-out", settings().string()});
    EXPECT_TRUE(test::wait_until([&] { return std::filesystem::exists(settings()); }))
        << service_->output();
  }

  std::filesystem::path recording() const { return folder_ / "call.mp4"; }

  // Whether the library's log of that member holds `text` yet.
  bool logged(uint64_t uid, const std::string& text) const {
    return test::read_file(data_folder(uid) / "plax_vchat.log").find(text) != std::string::npos;
  }

  ChildProcess& join(uint64_t uid, int duration_s, std::vector<std::string> flags) {
    std::vector<std::string> command = {test::built_program("plax-call").string(),
                                        "--settings",
                                        settings().string(),
                                        "--channel",
                                        "recorded",
                                        "--uid",
                                        std::to_string(uid),
                                        "--duration",
                                        std::to_string(duration_s),
                                        "--data",
                                        data_folder(uid).string(),
                                        "--quiet"};
    command.insert(command.end(), flags.begin(), flags.end());
    std::filesystem::create_directories(data_folder(uid));
    members_.push_back(std::make_unique<ChildProcess>(command));
    return *members_.back();
  }

  // Waits for the members to leave; false when one failed.
  bool finish() {
    bool all_done = true;
    for (auto& member : members_) {
      const std::optional<int> code = member->wait(std::chrono::seconds(90));
      if (code != 0 && code != 128 + SIGKILL) {
        ADD_FAILURE() << member->output();
        all_done = false;
      }
    }
    return all_done;
  }

 private:
  std::filesystem::path settings() const { return folder_ / "server.json"; }
  std::filesystem::path data_folder(uint64_t uid) const {
    return folder_ / ("data-" + std::to_string(uid));
  }

  test::TempFolder folder_;
  std::unique_ptr<ChildProcess> service_;
  std::vector<std::unique_ptr<ChildProcess>> members_;
};

// With the picture encoded anew, as by default, and stored as the member sent it.
class Recording : public testing::TestWithParam<bool> {
 protected:
  std::vector<std::string> record_flags(const RecordedCall& call) const {
    std::vector<std::string> flags = {"--record", call.recording().string()};
    if (!GetParam()) flags.push_back("--record-as-sent");
    return flags;
  }
};

INSTANTIATE_TEST_SUITE_P(, Recording, testing::Bool(),
                         [](const auto& info) { return info.param ? "Recoded" : "AsSent"; });

TEST_P(Recording, EachPictureStandsWhereItsSenderTookIt) {
  RecordedCall call;
  std::vector<std::string> flags = record_flags(call);
  flags.push_back("--meeting");
  call.join(1, 18, flags);
  call.join(2, 18, {"--meeting", "--camera-off", "8:4"});
  ASSERT_TRUE(call.finish());

  const test::RunResult streams =
      test::run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                 call.recording().string()});
  ASSERT_EQ(streams.output, "h264\naac\n");
  // Two pictures that the call's playout hands over close together keep a time each at the rate
  // that ffmpeg takes for the track, also where the sender's stream declared a rate of its own.
  EXPECT_EQ(decoding_errors(call.recording()), "");
  const double rate = test::probe_media(call.recording()).video.value().guessed_rate;
  EXPECT_LE(rate, 60);
  EXPECT_EQ(std::fmod(60, rate), 0) << rate;

  const std::vector<test::VideoSample> samples = test::video_samples(call.recording());
  ASSERT_GT(samples.size(), 100u);
  const auto short_ones = std::count_if(samples.begin(), samples.end() - 1,
                                        [](const auto& sample) { return sample.duration_ms < 10; });
  EXPECT_LE(short_ones, std::ssize(samples) / 100) << "of " << samples.size();

  // The member's pictures are numbered at 15 a second, also while its video is withdrawn.
  const std::vector<RecordedPicture> pictures = recorded_pictures(call.recording());
  std::vector<double> offsets_s;
  for (const RecordedPicture& picture : pictures) {
    if (picture.number) offsets_s.push_back(picture.time_s - *picture.number / kPicturesPerSecond);
  }
  ASSERT_GT(offsets_s.size(), samples.size() * 9 / 10);
  std::vector<double> sorted = offsets_s;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const double usual_s = sorted[sorted.size() / 2];
  for (size_t i = 0; i < pictures.size(); ++i) {
    if (!pictures[i].number) continue;
    const double expected_s = usual_s + *pictures[i].number / kPicturesPerSecond;
    EXPECT_NEAR(pictures[i].time_s, expected_s, 0.5) << "picture " << *pictures[i].number;
  }
  const auto resumed = std::adjacent_find(pictures.begin(), pictures.end(), [](auto& a, auto& b) {
    return a.number && b.number && *b.number >= *a.number + 3 * kPicturesPerSecond;
  });
  EXPECT_NE(resumed, pictures.end()) << "the pause of the member's video";

  // Converted as a user first tries, at the rate that ffmpeg takes for the track.
  const test::TempFolder folder;
  const std::filesystem::path converted = folder / "converted.mp4";
  test::run_ffmpeg({"-i", call.recording(), converted});
  const std::vector<RecordedPicture> shown = recorded_pictures(converted);
  const double duration_s = test::probe_media(call.recording()).duration_ms / 1000;
  EXPECT_LE(std::ssize(shown), std::ceil(duration_s * 60) + 1)
      << "of " << pictures.size() << " pictures";
  std::set<uint32_t> kept;
  for (const RecordedPicture& picture : shown) {
    if (picture.number) kept.insert(*picture.number);
  }
  for (const RecordedPicture& picture : pictures) {
    if (picture.number) {
      EXPECT_TRUE(kept.contains(*picture.number)) << *picture.number;
    }
  }
}

// The member's process dies, and another one takes its place under its uid 3 s later: nothing of
// the second may be shown before it came.
TEST_P(Recording, AMemberThatComesBackIsShownFromWhenItCame) {
  constexpr int kAwayS = 3;
  RecordedCall call;
  call.join(1, 22, record_flags(call));
  ChildProcess& first = call.join(2, 60, {});
  ASSERT_TRUE(test::wait_until([&] { return call.logged(1, "mp4 add video track"); },
                               std::chrono::seconds(40)));
  // Not waits for something: how long the member is seen, and then away, is the scenario.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  first.send_signal(SIGKILL);
  ASSERT_TRUE(first.wait().has_value());
  const auto gone_at = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(kAwayS));
  call.join(2, 12, {});
  const double away_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - gone_at).count();
  ASSERT_TRUE(call.finish());

  // The second process counts its pictures from 0 again.
  const std::vector<RecordedPicture> pictures = recorded_pictures(call.recording());
  const auto back = std::adjacent_find(pictures.begin(), pictures.end(), [](auto& a, auto& b) {
    return a.number && b.number && *b.number < *a.number;
  });
  ASSERT_NE(back, pictures.end()) << "no picture of the second process, of " << pictures.size()
                                  << ", the last at " << pictures.back().time_s << " s";
  EXPECT_GE(back[1].time_s - back[0].time_s, away_s - 0.1)
      << "the last picture of the first process at " << back[0].time_s << " s";
}

}  // namespace
}  // namespace plax
