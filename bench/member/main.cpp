// plax-bench-member: one member of a benchmark call, on the public API alone. It pushes moving
// numbered pictures and a marked speech-like signal in real time, notes when each went out and
// when each came back out of the receiving callbacks, and writes that down when it leaves.
// plax-bench starts it; `--help` lists its flags.
#include <plax/plax.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "film_grain.h"
#include "member_log.h"
#include "picture_check.h"
#include "speech_marks.h"
#include "test_media.h"

namespace {

using namespace plax_bench;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The values in brackets repeat the defaults of Options, so a change to one needs the other.
constexpr char kUsage[] = R"(plax-bench-member: one member of a benchmark call.

  --settings FILE   the server settings (required)
  --channel NAME    (bench)
  --uid N           our user id (required, not 0)
  --duration S      seconds from login to leaving (10)
  --log FILE        where to write what happened (required)
  --data DIR        the library's data folder (required)
  --meeting         a meeting, not a two-party call
  --size WxH        of the pushed pictures (640x360)
  --fps N           pictures pushed a second (25)
  --quality N       "video_quality" (4)
  --frame-rate N    "frame_rate" (5)
  --simulcast N     the simulcast mode of a meeting (the default)
  --layer N         subscribe to this layer of every member, in place of the automatic choice
  --no-video, --no-audio    push no pictures, or no sound
  --light           count what arrives, but look at no picture and listen to no sound
  --idle S          only start the library, stay S seconds and stop, with no call
)";

// In simulcast, layer and idle_s, -1 means that the flag was not given. The code tests for >= 0,
// so 0 is a real choice.
struct Options {
  std::string settings_path;
  std::string channel = "bench";
  int64_t uid = 0;
  int duration_s = 10;
  std::string log_path;
  std::string data_folder;
  bool meeting = false;
  int width = 640;
  int height = 360;
  int fps = 25;
  int quality = 4;
  int frame_rate = 5;
  int simulcast = -1;
  int layer = -1;
  bool send_video = true;
  bool send_audio = true;
  bool light = false;
  int idle_s = -1;
};

// Set once in main() before the library starts, and only read after that, so the callbacks and the
// media thread use it without a lock.
Options options;
MemberLog member_log;
// on_event sets these three flags, and run() and wait_for() poll them from the main thread.
std::atomic<bool> logged_in = false;
std::atomic<bool> failed = false;
std::atomic<bool> logged_out = false;

// Searches the text for the first such key at any depth, without parsing the JSON. In {"id":42}
// the key's quote is at 1, and 1 + 2 + 3, for two quotes and a colon, leads to the 4. A missing
// key gives nullopt, but a value that is not a number gives 0.
std::optional<int64_t> number_of(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return std::nullopt;
  return std::strtoll(json.c_str() + at + key.size() + 3, nullptr, 10);
}

// Members whose video we take ourselves, with --layer.
std::mutex subscribed_mutex;
std::set<int64_t> subscribed;

// Subscribes to a member at most once, however often the notice comes. The lock covers only the
// set and is released before the library is called, so it is not held should a callback run during
// that call.
void subscribe(int64_t uid) {
  {
    const std::lock_guard lock(subscribed_mutex);
    if (!subscribed.insert(uid).second) return;
  }
  plax_chat_subscribe_video(uid, options.layer, "", nullptr, nullptr);
}

// Tells events apart by the first key of their JSON, so a key further in does not count. Kinds not
// listed here are ignored.
void on_event(const char* json, const void*) {
  const std::string event = json;
  if (event.starts_with("{\"login\"")) {
    // Logged before the flag is set: run() starts the media thread only after seeing the flag, so
    // this entry comes before every push in the log.
    member_log.Add("login", {});
    logged_in = true;
  } else if (event.starts_with("{\"error\"")) {
    std::fprintf(stderr, "plax-bench-member %lld: %s\n", static_cast<long long>(options.uid), json);
    // Ends the wait for the login or the call itself early, and makes the process return 1.
    failed = true;
  } else if (event.starts_with("{\"logout\"")) {
    logged_out = true;
  } else if (event.starts_with("{\"user_joined\"")) {
    member_log.Add("joined", {number_of(event, "id").value_or(0)});
  } else if (event.starts_with("{\"pubsub_notify\"")) {
    // A member who published video, when we choose the layers.
    if (options.layer >= 0 && number_of(event, "type") == PLAX_NOTIFY_REMOTE_PUBLISH_VIDEO) {
      if (const auto uid = number_of(event, "id")) subscribe(*uid);
    }
  } else if (event.starts_with("{\"static_info\"")) {
    // Sent kbit/s of the first video layer and of audio; the event gives kbyte/s.
    const size_t audio = event.find("\"audio\"");
    const size_t video = event.find("\"video\"");
    // number_of() takes the first match, so the search starts at the section wanted. 25 kbyte/s is
    // logged as 200 kbit/s, and a section that is absent as 0.
    const int64_t video_kbps =
        video == std::string::npos ? 0 : number_of(event.substr(video), "KBps").value_or(0) * 8;
    const int64_t audio_kbps =
        audio == std::string::npos ? 0 : number_of(event.substr(audio), "KBps").value_or(0) * 8;
    member_log.Add("sent_kbps", {video_kbps, audio_kbps});
  }
}

// Only the thread of the mix calls it.
MarkListener* listener = nullptr;

// size is in bytes and a sample takes two, hence the half. With --light the listener stays null
// and the sound is dropped.
void on_audio(uint64_t, const char* data, uint32_t size, const char*, const void*) {
  if (listener) listener->Add(reinterpret_cast<const int16_t*>(data), size / 2);
}

void on_video(uint64_t, const char* data, uint32_t, uint32_t width, uint32_t height,
              const char* json, const void*) {
  const int64_t uid = number_of(json, "uid").value_or(0);
  if (options.light) {
    // No check was made here: -1 stands for a number not read, and the 1 only fills the place of
    // the result.
    member_log.Add("video", {uid, -1, 1, width, height});
    return;
  }
  const auto* luma = reinterpret_cast<const uint8_t*>(data);
  const auto number =
      plax_call::PictureNumber(luma, int(width), int(height), options.width, options.height);
  // The bar's place depends on the number, so it is checked only when one was read. An unreadable
  // picture is logged with number -1 and intact 0.
  const bool intact = number && BarInPlace(luma, int(width), int(height), *number, options.width);
  member_log.Add("video", {uid, number ? int64_t(*number) : -1, intact, width, height});
}

// Processor time is the total of the whole process since its start, library threads included, so a
// reader takes differences. The current resident size comes from /proc, because getrusage gives
// only the peak.
void log_cost() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto us = [](const timeval& time) {
    return int64_t(time.tv_sec) * 1'000'000 + time.tv_usec;
  };
  int64_t rss_kb = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // Skips the six characters of the label; strtoll passes over the blanks and stops before the
    // unit.
    if (line.starts_with("VmRSS:")) rss_kb = std::strtoll(line.c_str() + 6, nullptr, 10);
  }
  member_log.Add("cost", {us(usage.ru_utime) + us(usage.ru_stime), rss_kb, usage.ru_maxrss});
}

// Pushes pictures and marked sound in real time until `stop`, and logs the cost every second.
void push_media(const std::atomic<bool>& stop) {
  uint32_t picture_number = 0, block_number = 0;
  const auto start = Clock::now();
  auto next_audio = start, next_video = start, next_cost = start;
  const auto picture_interval = std::chrono::microseconds(1'000'000 / options.fps);
  while (!stop) {
    const auto now = Clock::now();
    if (options.send_audio && now >= next_audio) {
      const auto block = MarkedBlock(block_number);
      // Logged before the hand-over, so that the time spent inside the library's call counts
      // towards the delay, and no arrival can come ahead of its push in the log.
      member_log.Add("push_audio", {block_number});
      plax_chat_custom_audio_data(0, reinterpret_cast<const char*>(block.data()),
                                  uint32_t(block.size() * 2), "{\"sample_rate\":48000}");
      ++block_number;
      // Steps from the old deadline and not from now, so a late pass is followed by others at once
      // until the sound is back on time.
      next_audio += 20ms;
    }
    if (options.send_video && now >= next_video) {
      auto picture = plax_call::TestPicture(picture_number, options.width, options.height);
      AddGrain(picture, options.width, options.height, picture_number);
      member_log.Add("push_video", {picture_number});
      plax_chat_custom_video_data(0, reinterpret_cast<const char*>(picture.data()),
                                  uint32_t(picture.size()), uint32_t(options.width),
                                  uint32_t(options.height), "{\"subtype\":2}");
      ++picture_number;
      next_video += picture_interval;
    }
    if (now >= next_cost) {
      log_cost();
      next_cost += 1s;
    }
    // The deadline of a stream that is switched off stays at the start. Counting it in would make
    // every sleep return at once and the loop spin, so only streams in use are compared.
    auto wake = next_cost;
    if (options.send_audio) wake = std::min(wake, next_audio);
    if (options.send_video) wake = std::min(wake, next_video);
    std::this_thread::sleep_until(wake);
  }
}

Options parse(int argc, char** argv) {
  Options parsed;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    // Moves i on to the flag's value, so each branch may call it only once.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(flag + " needs a value");
      return argv[++i];
    };
    if (flag == "--help") {
      std::fputs(kUsage, stdout);
      // Leaves before the checks for required flags, so --help works alone.
      std::exit(0);
    } else if (flag == "--settings") {
      parsed.settings_path = value();
    } else if (flag == "--channel") {
      parsed.channel = value();
    } else if (flag == "--uid") {
      parsed.uid = std::stoll(value());
    } else if (flag == "--duration") {
      parsed.duration_s = std::stoi(value());
    } else if (flag == "--log") {
      parsed.log_path = value();
    } else if (flag == "--data") {
      parsed.data_folder = value();
    } else if (flag == "--meeting") {
      parsed.meeting = true;
    } else if (flag == "--size") {
      const std::string size = value();
      if (std::sscanf(size.c_str(), "%dx%d", &parsed.width, &parsed.height) != 2) {
        throw std::invalid_argument("--size takes WxH");
      }
    } else if (flag == "--fps") {
      parsed.fps = std::stoi(value());
    } else if (flag == "--quality") {
      parsed.quality = std::stoi(value());
    } else if (flag == "--frame-rate") {
      parsed.frame_rate = std::stoi(value());
    } else if (flag == "--simulcast") {
      parsed.simulcast = std::stoi(value());
    } else if (flag == "--layer") {
      parsed.layer = std::stoi(value());
    } else if (flag == "--no-video") {
      parsed.send_video = false;
    } else if (flag == "--no-audio") {
      parsed.send_audio = false;
    } else if (flag == "--light") {
      parsed.light = true;
    } else if (flag == "--idle") {
      parsed.idle_s = std::stoi(value());
    } else {
      throw std::invalid_argument("unknown flag " + flag);
    }
  }
  if (parsed.settings_path.empty() || parsed.log_path.empty() || parsed.data_folder.empty() ||
      parsed.uid == 0) {
    throw std::invalid_argument("--settings, --log, --data and --uid are required");
  }
  // push_media() divides by fps to get the picture interval, so zero must not get through.
  if (parsed.fps <= 0 || parsed.width <= 0 || parsed.height <= 0) {
    throw std::invalid_argument("bad --fps or --size");
  }
  return parsed;
}

std::string read_file(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Returns whether the flag was set, and gives up at the limit or as soon as an error event sets
// failed. After such an error it does not wait at all.
bool wait_for(const std::atomic<bool>& flag, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!flag && !failed && Clock::now() < deadline) std::this_thread::sleep_for(2ms);
  return flag;
}

int run() {
  const std::string settings = read_file(options.settings_path);
  std::string data = options.data_folder;
  if (!data.ends_with('/')) data += '/';
  plax_reset_info("key", settings.c_str());
  if (!plax_init("key", data.c_str(), false, "")) {
    std::fprintf(stderr, "plax-bench-member: the library did not start\n");
    return 1;
  }
  // Three entries are written: with --idle 10 at about 0, 1 and 11 seconds. The last two frame the
  // idle stretch.
  if (options.idle_s >= 0) {
    // From a second on, when the start-up is over.
    log_cost();
    std::this_thread::sleep_for(1s);
    log_cost();
    std::this_thread::sleep_for(std::chrono::seconds(options.idle_s));
    log_cost();
    plax_cleanup();
    return member_log.Write(options.log_path) ? 0 : 1;
  }

  MarkListener marks([](int mark) { member_log.Add("mark", {mark}); });
  // Set before the callbacks are registered, so the audio thread never sees the pointer change
  // while it is in use.
  if (!options.light) listener = &marks;
  plax_dev_set_audio_data_cb(false, "{\"sample_rate\":48000}", on_audio, nullptr);
  plax_dev_set_video_data_cb(false, "{\"subtype\":2}", on_video, nullptr);
  if (options.simulcast >= 0) plax_chat_set_local_video_simulcast_mode(options.simulcast);
  if (options.layer >= 0) plax_chat_set_auto_publish(true, false);
  if (!options.send_audio) plax_chat_set_audio_mute(true);

  const std::string join = "{\"meeting_mode\":" + std::to_string(options.meeting ? 1 : 0) +
                           ",\"custom_audio\":1,\"custom_video\":1,\"video_quality\":" +
                           std::to_string(options.quality) +
                           ",\"frame_rate\":" + std::to_string(options.frame_rate) + "}";
  // Logged before the call, so that the log shows how long the login took.
  member_log.Add("join", {});
  // A refused join skips the wait; an accepted one has 15 seconds to bring the login event.
  if (!plax_chat_join_channel(PLAX_CHAT_VIDEO, "", options.channel.c_str(), options.uid,
                              join.c_str(), on_event, nullptr) ||
      !wait_for(logged_in, 15s)) {
    std::fprintf(stderr, "plax-bench-member %lld: cannot join\n",
                 static_cast<long long>(options.uid));
    plax_chat_leave_channel();
    plax_cleanup();
    // The log is kept even when the join fails. Its own result does not matter, as the process
    // returns 1 anyway.
    member_log.Write(options.log_path);
    return 1;
  }
  // With --layer, on_event subscribes to video only, so the sound has to be asked for here.
  if (options.layer >= 0) plax_chat_subscribe_audio(true, "", nullptr, nullptr);

  // The thread holds a reference to this flag, so it must be joined before run() returns.
  std::atomic<bool> stop = false;
  std::thread media([&] { push_media(stop); });
  const auto end = Clock::now() + std::chrono::seconds(options.duration_s);
  while (!failed && Clock::now() < end) std::this_thread::sleep_for(20ms);
  stop = true;
  // Joined before leaving, so that nothing is pushed into a channel already left and no push is
  // logged after "end".
  media.join();
  log_cost();
  member_log.Add("end", {});
  plax_chat_leave_channel();
  // Gives the logout event up to three seconds before the library is cleaned up; the run goes on
  // without it after that.
  wait_for(logged_out, 3s);
  plax_cleanup();
  // Cleared only after the clean-up, because sound may still arrive until then and marks must
  // outlive its last use.
  listener = nullptr;
  // Write comes first in the condition, so the log is written after a failed call too.
  return member_log.Write(options.log_path) && !failed ? 0 : 1;
}

}  // namespace

// Returns 2 for bad flags, including numbers that stoi or stoll rejects, and 1 when the run itself
// fails.
int main(int argc, char** argv) {
  try {
    options = parse(argc, argv);
    return run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "plax-bench-member: %s (try --help)\n", error.what());
    return 2;
  }
}
