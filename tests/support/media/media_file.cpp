/*
 * Runs ffprobe and ffmpeg as child processes and turns what they write into numbers, samples and
 * pictures. The data goes through files in a TempFolder that lives for one call, which keeps it
 * apart from the warnings the programs print. run_ffprobe() cuts a report into sections, which its
 * callers filter by name, and run_ffmpeg() does the decoding. probe_media() passes the complaints
 * on, while the functions that return samples or pictures drop them.
 */
#include "support/media/media_file.h"

#include <cstring>
#include <map>
#include <sstream>

#include "support/child_process.h"
#include "support/media/test_picture.h"
#include "support/temp_folder.h"

namespace plax::test {
namespace {

// One section of ffprobe's output.
struct Section {
  // A missing key gives 0, and so does a value that does not start with a number, such as "N/A".
  double number(const std::string& key) const {
    const auto found = values.find(key);
    return found == values.end() ? 0 : std::atof(found->second.c_str());
  }
  int integer(const std::string& key) const { return static_cast<int>(number(key)); }
  // Of a value such as "30000/1001"; 0 for "0/0".
  double ratio(const std::string& key) const {
    const std::string text = values.contains(key) ? values.at(key) : "0";
    const size_t slash = text.find('/');
    // atof() stops at the slash, so the whole text can serve as the numerator: "30000/1001" gives
    // 30000 / 1001, about 29.97. A value without a slash is divided by 1.
    const double denominator = slash == text.npos ? 1 : std::atof(text.c_str() + slash + 1);
    return denominator == 0 ? 0 : std::atof(text.c_str()) / denominator;
  }

  std::string name;
  std::map<std::string, std::string> values;
};

// The exit code is added on failure, so that a program that fails without a word still leaves a
// text that is not empty.
std::string complaints_of(const RunResult& result) {
  if (result.exit_code == 0) return result.output;
  return result.output + "exit code " + std::to_string(result.exit_code) + "\n";
}

std::vector<Section> run_ffprobe(const std::filesystem::path& file,
                                 const std::vector<std::string>& options, std::string& complaints) {
  const TempFolder folder;
  std::vector<std::string> command{"ffprobe", "-v", "warning", "-o", folder / "report", file};
  command.insert(command.end(), options.begin(), options.end());
  complaints += complaints_of(run(command));

  std::vector<Section> sections;
  std::istringstream report(read_file(folder / "report"));
  for (std::string line; std::getline(report, line);) {
    // A line such as "[STREAM]" opens a section and keeps its brackets as the name;
    // "codec_type=video" then goes into the section opened last, and "[/STREAM]" is skipped. The
    // split is at the first '=', so a value may hold more of them.
    if (const size_t equals = line.find('='); equals != line.npos && !sections.empty()) {
      sections.back().values.emplace(line.substr(0, equals), line.substr(equals + 1));
    } else if (!line.starts_with("[/")) {
      sections.push_back({line, {}});
    }
  }
  return sections;
}

// Keeps every picture with its own time, where ffmpeg would fit them to a constant rate.
std::vector<std::string> decode_command(const std::filesystem::path& file,
                                        const std::vector<std::string>& output) {
  std::vector<std::string> command{"-i", file, "-fps_mode", "passthrough", "-enc_time_base", "-1"};
  // These go last because ffmpeg applies options to the file named after them.
  command.insert(command.end(), output.begin(), output.end());
  return command;
}

}  // namespace

std::string run_ffmpeg(const std::vector<std::string>& arguments) {
  // -nostdin keeps ffmpeg from reading the test's own input, and -y lets it overwrite a file
  // instead of asking.
  std::vector<std::string> command{"ffmpeg", "-nostdin", "-y", "-v", "warning"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return complaints_of(run(command));
}

ProbedFile probe_media(const std::filesystem::path& file) {
  ProbedFile probed;
  for (Section& section :
       run_ffprobe(file, {"-count_frames", "-show_streams", "-show_format"}, probed.complaints)) {
    const double duration_ms = section.number("duration") * 1000;
    if (section.name == "[FORMAT]") probed.duration_ms = duration_ms;
    // Expects at most one stream of a kind: a later one replaces the earlier, and a type other
    // than video is taken as audio.
    if (section.name != "[STREAM]") continue;
    (section.values["codec_type"] == "video" ? probed.video : probed.audio) =
        ProbedStream{.codec = section.values["codec_name"],
                     .width = section.integer("width"),
                     .height = section.integer("height"),
                     .rate_hz = section.integer("sample_rate"),
                     .channels = section.integer("channels"),
                     .frames = section.integer("nb_read_frames"),
                     .duration_ms = duration_ms,
                     .guessed_rate = section.ratio("r_frame_rate")};
  }
  // Decodes the whole file and throws the result away, for the sake of ffmpeg's complaints, which
  // follow those of ffprobe.
  probed.complaints += run_ffmpeg(decode_command(file, {"-f", "null", "-"}));
  return probed;
}

Samples decode_audio(const std::filesystem::path& file, int rate_hz,
                     std::vector<std::string> input_options) {
  const TempFolder folder;
  // The caller's options stand before -i and so describe the input; those after it shape the
  // output, which is raw 16-bit samples without a header.
  input_options.insert(input_options.end(), {"-i", file, "-ac", "1", "-ar", std::to_string(rate_hz),
                                             "-f", "s16le", folder / "pcm"});
  run_ffmpeg(input_options);
  const std::string bytes = read_file(folder / "pcm");
  // Two bytes make a sample. The bytes are copied as they are, which relies on a little-endian
  // host.
  Samples samples(bytes.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

std::vector<ShownPicture> shown_pictures(const std::filesystem::path& file) {
  // Scaling to one small size makes each picture 4096 bytes, whatever the file's own size. A
  // number's blocks are then still 4 columns wide and 8 rows high, enough for
  // read_picture_number().
  constexpr int kSide = 64;
  constexpr size_t kPictureBytes = kSide * kSide;
  const TempFolder folder;
  run_ffmpeg(decode_command(
      file, {"-s", "64x64", "-pix_fmt", "gray", "-f", "rawvideo", folder / "pictures"}));
  const std::string bytes = read_file(folder / "pictures");
  std::span rest(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());

  std::vector<ShownPicture> pictures;
  std::string complaints;
  // Times come from ffprobe and pixels from ffmpeg, and the two are paired by position. This holds
  // because decode_command() neither repeats nor drops pictures to fit a rate. A frame left
  // without pixels is not listed.
  for (const Section& frame :
       run_ffprobe(file, {"-select_streams", "v", "-show_frames"}, complaints)) {
    if (frame.name != "[FRAME]" || rest.size() < kPictureBytes) continue;
    pictures.push_back({frame.number("pts_time") * 1000, read_picture_number(rest, kSide, kSide)});
    rest = rest.subspan(kPictureBytes);
  }
  return pictures;
}

std::vector<VideoSample> video_samples(const std::filesystem::path& file) {
  std::vector<VideoSample> samples;
  std::string complaints;
  // Packets come in the order they are stored, so with B-frames the times need not rise.
  for (const Section& packet :
       run_ffprobe(file, {"-select_streams", "v", "-show_packets"}, complaints)) {
    if (packet.name != "[PACKET]") continue;
    samples.push_back({packet.number("pts_time") * 1000, packet.number("duration_time") * 1000});
  }
  return samples;
}

}  // namespace plax::test
