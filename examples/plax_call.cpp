// plax-call: one member of a call, on the public API alone. It sends a moving test picture and a
// tone (or what the devices capture), shows one status line, and can record what it receives.
//
//   plax-service --settings-out server.json &
//   plax-call --settings server.json --uid 1 & plax-call --settings server.json --uid 2
#include <plax/plax.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_media.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Printed as it stands by parse for --help. Nothing ties it to the flags, so a new flag needs a
// line here and a branch in parse, and a changed default must be changed in Options too.
constexpr char kUsage[] = R"(plax-call: one member of a call.

  --settings FILE   the server settings, as plax-service writes them (required)
  --channel NAME    the channel to join (demo)
  --uid N           our user id, not 0 (the process id)
  --duration S      leave after S seconds; 0 stays until Ctrl-C (0)
  --record FILE     record the first member who joins, picture and sound, as MP4
  --record-as-sent  store the member's pictures as they came, without encoding them again
  --devices         use the microphone, speaker and camera, not a test picture and tone
  --microphone PATH, --speaker PATH, --camera PATH   which devices (the defaults)
  --system-sound PATH  with --devices, also send what that speaker plays ("" the default's)
  --meeting         join as a meeting, where more than two may take part
  --data DIR        the library's logs and caches (a new folder in /tmp)
  --report FILE     write what arrived as JSON when leaving
  --mute            send no sound
  --audio           an audio call: no pictures either way
  --viewer          watch a meeting without sending anything
  --encrypt TYPE:KEY  encrypt the media, with a PLAXChatEncryptType and a key
  --blacklist UID   take neither sound nor picture of that member
  --relogin S       log in to the relay again after S seconds
  --socks5 IP:PORT  send the call's media through that SOCKS5 proxy
  --simulcast       send two layers: the full picture and one of 180 lines
  --switch-layer    with --simulcast in a meeting, take the first member's full layer, and
                    halfway its smallest
  --layer UID:N     in a meeting, take that member's video only at the PLAXChatVideoLayer N,
                    and the others' full layer (or the first they publish); may be repeated
  --camera-off S:D  in a meeting, withdraw our video S seconds into the call, and offer it again
                    D seconds later
  --quiet           no status line

SIGUSR1 has it log in to the relay again within a second. It exits with 1 when it cannot join,
with 3 when nothing arrived, else with 0.
)";

// Filled by parse and only read after that. What the library's event callback needs is copied into
// chosen_layers and publishes_by_hand, since on_event gets no user data to reach these options by.
struct Options {
  std::string settings_path;
  std::string channel = "demo";
  // Two programs running side by side on one machine have different process ids, so they can join
  // one channel without --uid.
  int64_t uid = getpid();
  int duration_s = 0;
  std::string record_path;
  bool record_recoded = true;
  bool devices = false;
  std::string microphone;
  std::string speaker;
  std::string camera;
  std::optional<std::string> system_sound;  // The speaker whose sound is sent too.
  bool meeting = false;
  std::string data_folder;
  std::string report_path;
  bool quiet = false;
  bool mute = false;
  bool audio_only = false;
  bool viewer = false;
  std::string encryption;  // "TYPE:KEY"
  int64_t blacklisted = 0;
  int relogin_s = 0;
  std::string socks5;  // "IP:PORT"
  bool simulcast = false;
  bool switch_layer = false;
  // The layers to take of some members, by uid; with any, this program takes every member's.
  std::map<int64_t, int> layers;
  int camera_off_at_s = 0;  // 0: the video stays offered all along.
  int camera_off_for_s = 0;
};

// The few keys read from the events: the number after "key": in `json`.
std::optional<int64_t> number_of(const std::string& json, const std::string& key) {
  // The quotes in the pattern keep "id" from matching inside "uid". The search takes the first
  // match, with no regard to nesting, and allows no space before the colon. The digits start
  // key.size() + 3 characters on, for two quotes and a colon: with "id":42 that is 5 characters,
  // and strtoll stops at the first character that is no digit. A value that is not a number reads
  // as 0, not as nullopt.
  const size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return std::nullopt;
  return std::strtoll(json.c_str() + at + key.size() + 3, nullptr, 10);
}

// Counts of something in each second of the steady clock, for the last kCountedSeconds that had
// any, so that a call can be judged over any stretch of it.
using BySecond = std::deque<std::pair<int64_t, int>>;

// What the library's callbacks note down and the main thread reads: on_event, on_audio and
// on_video write, and join, stay_in_call, print_status, leave and write_report look at it. The
// mutex guards all the other fields. It is not recursive, so a function that locks it, such as
// first_joined or is_member, must not be called with it held.
struct Received {
  std::mutex mutex;
  plax_call::ToneMeter tones;
  // By tone: the milliseconds of it heard in each second, and so whose sound arrived when.
  std::map<int, BySecond> tone_ms_by_second;
  // The frames field counts every picture, while numbered and the fields about numbers cover just
  // those whose number could be read. A first_number of -1 in the report therefore means that no
  // number was ever read from this sender's pictures.
  struct Member {
    int frames = 0;
    int numbered = 0;
    int64_t first_number = -1;
    int64_t last_number = -1;
    int64_t paced_number = -1;  // the number counted on past its wrap
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t least_height = 0;
    uint32_t most_height = 0;
    // arrival - number * kPictureInterval, in ms of the steady clock: the push-to-callback delay
    // plus the sender's push start. The median of each minute since our start; only medians are
    // kept, so that a long call does not grow with them.
    int minute = -1;
    std::vector<int64_t> this_minute;
    std::vector<std::pair<int, int64_t>> minute_medians;
    // Numbered pictures that arrived in each second.
    BySecond numbered_by_second;
  };
  // An entry appears with a sender's first picture and stays when the sender leaves, so the report
  // covers everyone seen, and an empty map tells run that no picture came at all.
  std::map<int64_t, Member> pictures;  // By sender.
  std::set<int64_t> members;
  // Counts the pictures of all senders together since the last status line; print_status sets it
  // back to 0.
  int frames_this_second = 0;
  std::string last_statistics;
  // The text of the latest error event. Once it is not empty it is never cleared: it ends the wait
  // in join, and stay_in_call leaves its loop at the next pass.
  std::string failure;
  // Stays true after the first login, also through a relogin; the count in logins is what shows
  // the later ones.
  bool logged_in = false;
  int logins = 0;
  bool logged_out = false;
  // 0 until somebody joins, then that uid for good, even after the member has left. Layer
  // switching and recording both go by it, so code that needs the member to be present must ask
  // is_member as well.
  int64_t first_joined = 0;
  // How long the leave took, to the logout, and plax_cleanup.
  int64_t leave_ms = -1;
  int64_t cleanup_ms = -1;
};

// Global because the C callbacks are registered with a null user_data and the signal handlers take
// no context.
Received received;
// Set by the signal handlers in main and polled by stay_in_call, so a signal that comes during
// join takes effect once the login wait is over.
std::atomic<bool> interrupted = false;
std::atomic<bool> relogin_asked = false;
// What the event callback needs of the options.
std::map<int64_t, int> chosen_layers;
// Like chosen_layers, written by start_library before join hands on_event to the library, and only
// read afterwards; that order is why neither is under the mutex.
bool publishes_by_hand = false;
const Clock::time_point started = Clock::now();
// The steady clock counts from boot on Linux, so all members of one machine share it.
std::atomic<int64_t> push_start_ms = -1;
// Sender and receiver both use it: push_test_media paces the pictures with it and on_video takes
// number * 66 ms off the arrival time. Members with different values here would see their delay
// figures drift with every picture.
constexpr auto kPictureInterval = 66ms;
// Ten minutes of counts a second: a report stays small however long the call.
constexpr size_t kCountedSeconds = 600;

int64_t steady_ms(Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// Only the newest entry is compared, so counts must come in the order of time. With 40 added in
// second 100, then 40 and 40 in second 101, the deque holds (100,40) and (101,80). A second with
// nothing gets no entry, so neighbours in the deque may lie far apart in time.
void count_in_second(BySecond& counts, int64_t second, int amount) {
  if (counts.empty() || counts.back().first != second) counts.emplace_back(second, 0);
  counts.back().second += amount;
  if (counts.size() > kCountedSeconds) counts.pop_front();
}

// Reorders the values and needs at least one of them, which on_video checks before the call. For
// an even count it gives the upper of the two middle values: {5,1,9,3} has index 2 in sorted
// order, which is 5.
int64_t median(std::vector<int64_t>& values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// The layers in the text of a remote publication, "[0,2]".
std::vector<int> layers_of(const std::string& event) {
  std::vector<int> layers;
  const size_t open = event.find("\"pubsub_notify_data\":[");
  if (open == std::string::npos) return layers;
  // The pointer moves through the text by strtol's end: for "[0,2]" it reads 0, steps over the
  // comma, reads 2 and stops at the bracket. An empty list gives an empty vector, as does an event
  // without the key.
  for (const char* at = event.c_str() + event.find('[', open) + 1; *at && *at != ']';) {
    char* end = nullptr;
    layers.push_back(int(std::strtol(at, &end, 10)));
    // Without this a character that strtol cannot read would leave the pointer where it is and the
    // loop would never end.
    if (end == at) break;
    at = *end == ',' ? end + 1 : end;
  }
  return layers;
}

// With layers chosen, every member's video is taken here as it is published: a member's chosen
// layer or nothing, and of the others the full layer, or else the first that they have.
void take_published_video(const std::string& event) {
  // Without chosen layers this returns at once. The value_or(-1) covers a notification that
  // carries no type.
  if (chosen_layers.empty() || !event.starts_with("{\"pubsub_notify\"") ||
      number_of(event, "type").value_or(-1) != PLAX_NOTIFY_REMOTE_PUBLISH_VIDEO) {
    return;
  }
  const int64_t uid = number_of(event, "id").value_or(0);
  const std::vector<int> layers = layers_of(event);
  if (uid == 0 || layers.empty()) return;
  const auto offers = [&](int layer) { return std::ranges::find(layers, layer) != layers.end(); };
  int layer = offers(PLAX_LAYER_FULL) ? PLAX_LAYER_FULL : layers.front();
  if (const auto chosen = chosen_layers.find(uid); chosen != chosen_layers.end()) {
    // A chosen layer that is not among those offered means no subscription for this event, rather
    // than another layer in its place. A later publication that has the layer is looked at afresh.
    if (!offers(chosen->second)) return;
    layer = chosen->second;
  }
  plax_chat_subscribe_video(uid, layer, nullptr, nullptr, nullptr);
}

// The kind of an event is told by its first key, so each test compares the start of the text.
// Library calls are made before the mutex is taken: a call that led to a callback on this same
// thread would otherwise wait for a lock the thread already holds.
void on_event(const char* json, const void*) {
  const std::string event = json;
  take_published_video(event);
  // What is asked for by hand goes with the first login; a relogin asks for it again by itself.
  static bool asked = false;
  // The exchange runs only when the event is a login, thanks to the short circuit, so other events
  // before it do not use up the one chance.
  if (event.starts_with("{\"login\"") && !std::exchange(asked, true)) {
    if (publishes_by_hand) plax_chat_publish_video(nullptr, nullptr, nullptr);
    if (!chosen_layers.empty()) plax_chat_subscribe_audio(true, nullptr, nullptr, nullptr);
  }
  const std::lock_guard lock(received.mutex);
  if (event.starts_with("{\"login\"")) {
    received.logged_in = true;
    ++received.logins;
  } else if (event.starts_with("{\"error\"")) {
    received.failure = event;
  } else if (event.starts_with("{\"logout\"")) {
    received.logged_out = true;
  } else if (event.starts_with("{\"user_joined\"")) {
    const int64_t uid = number_of(event, "id").value_or(0);
    received.members.insert(uid);
    // The 0 that stands for a missing id leaves first_joined at 0, so the next member with a real
    // id can still become the first.
    if (received.first_joined == 0) received.first_joined = uid;
  } else if (event.starts_with("{\"user_left\"")) {
    received.members.erase(number_of(event, "id").value_or(0));
  } else if (event.starts_with("{\"static_info\"")) {
    received.last_statistics = event;
  }
}

void on_audio(uint64_t, const char* data, uint32_t size, const char* json, const void*) {
  const int rate = int(number_of(json, "sample_rate").value_or(0));
  // Whole seconds of the steady clock, not of the call, so the lists of several members on one
  // machine can be laid side by side.
  const int64_t second = steady_ms(Clock::now()) / 1000;
  const std::lock_guard lock(received.mutex);
  for (const int tone :
       received.tones.Add(reinterpret_cast<const int16_t*>(data), size / 2, rate)) {
    count_in_second(received.tone_ms_by_second[tone], second, plax_call::ToneMeter::kWindowMs);
  }
}

void on_video(uint64_t, const char* data, uint32_t, uint32_t width, uint32_t height,
              const char* json, const void*) {
  // Taken before the number is read from the picture and before the lock, so that neither the
  // decoding nor a wait for the mutex counts as delay.
  const auto arrival = Clock::now();
  const int64_t uid = number_of(json, "uid").value_or(0);
  const auto number =
      plax_call::PictureNumber(reinterpret_cast<const uint8_t*>(data), int(width), int(height));
  const std::lock_guard lock(received.mutex);
  Received::Member& member = received.pictures[uid];
  ++member.frames;
  member.width = width;
  member.height = height;
  // 0 means no picture so far; without that test the least height would stay at 0, below any real
  // one.
  if (member.least_height == 0 || height < member.least_height) member.least_height = height;
  member.most_height = std::max(member.most_height, height);
  ++received.frames_this_second;
  if (number) {
    ++member.numbered;
    if (member.first_number < 0) member.first_number = *number;
    member.last_number = *number;
    const int minute = int((arrival - started) / 1min);
    // A minute is closed by the first numbered picture of a later one, so the minute still running
    // is not in the report, and a minute without numbered pictures leaves no entry.
    if (minute != member.minute && !member.this_minute.empty()) {
      member.minute_medians.emplace_back(member.minute, median(member.this_minute));
      member.this_minute.clear();
    }
    member.minute = minute;
    // The picture carries its number in 16 bits, which wrap after 72 minutes at this pace.
    if (member.paced_number >= 0) {
      // The difference is taken in 16 bits and read as signed, so it comes out right across the
      // wrap: from 65535 to 0 it is 1, which makes 65536. A picture that comes late gives a
      // negative step, as from 10 to 8, and the count goes back by 2. This holds while two
      // numbered pictures in a row are less than 32768 apart, about 36 minutes at 66 ms.
      member.paced_number += int16_t(uint16_t(*number - uint32_t(member.paced_number)));
    } else {
      member.paced_number = *number;
    }
    // Picture 100 is due 6600 ms after the sender's push start. If it arrives 6650 ms after that
    // start, the value is the start plus 50, and taking away the push_start_ms in the sender's
    // report leaves the 50 ms of delay.
    member.this_minute.push_back(steady_ms(arrival) -
                                 member.paced_number * kPictureInterval.count());
    count_in_second(member.numbered_by_second, steady_ms(arrival) / 1000, 1);
  }
}

// Passed to both the start and the stop of a recording, so it may report either. The file name is
// checked because printf's %s must not be given a null pointer.
void on_record(bool result, int code, const char* file, int64_t duration_ms, const char*,
               const void*) {
  std::fprintf(stderr, "\nplax-call: recording %s: %s, code %d, %lld ms\n", file ? file : "",
               result ? "done" : "refused", code, static_cast<long long>(duration_ms));
}

void on_device(int type, bool result, const char*, const void*) {
  if (!result) std::fprintf(stderr, "\nplax-call: device %d did not start\n", type);
}

// Returns nullopt only for --help, which main turns into exit code 0. Bad input is thrown instead,
// by the checks here or by std::stoi and std::stoll on text that is no number, and main reports
// it.
std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    // Takes the next argument by moving the loop's own i forward, so that the loop does not read
    // the value as a flag. Whatever comes next is taken, even if it begins with dashes, and each
    // call consumes one argument.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(flag + " needs a value");
      return argv[++i];
    };
    if (flag == "--help") {
      std::fputs(kUsage, stdout);
      return std::nullopt;
    } else if (flag == "--settings") {
      options.settings_path = value();
    } else if (flag == "--channel") {
      options.channel = value();
    } else if (flag == "--uid") {
      options.uid = std::stoll(value());
    } else if (flag == "--duration") {
      options.duration_s = std::stoi(value());
    } else if (flag == "--record") {
      options.record_path = value();
    } else if (flag == "--record-as-sent") {
      options.record_recoded = false;
    } else if (flag == "--devices") {
      options.devices = true;
    } else if (flag == "--microphone") {
      options.microphone = value();
    } else if (flag == "--speaker") {
      options.speaker = value();
    } else if (flag == "--camera") {
      options.camera = value();
    } else if (flag == "--system-sound") {
      options.system_sound = value();
    } else if (flag == "--meeting") {
      options.meeting = true;
    } else if (flag == "--data") {
      options.data_folder = value();
    } else if (flag == "--report") {
      options.report_path = value();
    } else if (flag == "--quiet") {
      options.quiet = true;
    } else if (flag == "--blacklist") {
      options.blacklisted = std::stoll(value());
    } else if (flag == "--simulcast") {
      options.simulcast = true;
    } else if (flag == "--switch-layer") {
      options.switch_layer = true;
    } else if (flag == "--layer") {
      const std::string text = value();
      const size_t colon = text.find(':');
      if (colon == std::string::npos) throw std::invalid_argument("--layer takes UID:N");
      // With 7:2 this asks for layer 2 of member 7. Several uids add up, and for the same uid the
      // last flag counts.
      options.layers[std::stoll(text.substr(0, colon))] = std::stoi(text.substr(colon + 1));
    } else if (flag == "--camera-off") {
      const std::string text = value();
      const size_t colon = text.find(':');
      if (colon == std::string::npos) throw std::invalid_argument("--camera-off takes S:D");
      // An S of 0 leaves the feature off, since start_library turns it on only for a value above
      // 0.
      options.camera_off_at_s = std::stoi(text.substr(0, colon));
      options.camera_off_for_s = std::stoi(text.substr(colon + 1));
    } else if (flag == "--relogin") {
      options.relogin_s = std::stoi(value());
    } else if (flag == "--socks5") {
      options.socks5 = value();
      // Checked here so that start_library can split the text at its last colon without looking
      // again.
      if (options.socks5.rfind(':') == std::string::npos) {
        throw std::invalid_argument("--socks5 takes IP:PORT");
      }
    } else if (flag == "--mute") {
      options.mute = true;
    } else if (flag == "--audio") {
      options.audio_only = true;
    } else if (flag == "--viewer") {
      options.viewer = true;
    } else if (flag == "--encrypt") {
      options.encryption = value();
      if (options.encryption.find(':') == std::string::npos) {
        throw std::invalid_argument("--encrypt takes TYPE:KEY");
      }
    } else {
      throw std::invalid_argument("unknown flag " + flag);
    }
  }
  if (options.settings_path.empty()) throw std::invalid_argument("--settings is required");
  // All through this program 0 stands for no member: number_of falls back to it, and first_joined
  // starts with it.
  if (options.uid == 0) throw std::invalid_argument("the uid must not be 0");
  return options;
}

// A file that cannot be opened gives an empty string, just as an empty file does; start_library
// treats both as a failure.
std::string read_file(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Pushes the tone every 20 ms and the picture 15 times a second, in real time.
void push_test_media(const Options& options, const std::atomic<bool>& stop) {
  const int tone = plax_call::ToneOf(uint64_t(options.uid));
  double phase = 0;
  uint32_t number = 0;
  auto next_audio = Clock::now();
  auto next_video = next_audio;
  // Published before the first push and written to the report, where it is the zero point for the
  // arrival figures of the other members. It stays at -1 when the devices are used, as this
  // function does not run then.
  push_start_ms = steady_ms(next_video);
  while (!stop) {
    const auto now = Clock::now();
    if (now >= next_audio) {
      const auto block = plax_call::ToneBlock(tone, phase);
      plax_chat_custom_audio_data(0, reinterpret_cast<const char*>(block.data()),
                                  uint32_t(block.size() * 2), "{\"sample_rate\":48000}");
      // The next time is counted from the planned time and not from now, so small delays do not
      // add up. After a longer stall the times lie in the past, sleep_until returns at once, and
      // each pass sends one block and one picture until the schedule is caught up.
      next_audio += 20ms;
    }
    if (now >= next_video) {
      if (!options.audio_only) {
        // The number goes up by one for each picture sent, in step with next_video; the receivers'
        // delay arithmetic depends on that pairing, so no picture may be skipped without counting
        // its number.
        const auto picture = plax_call::TestPicture(number++);
        plax_chat_custom_video_data(0, reinterpret_cast<const char*>(picture.data()),
                                    uint32_t(picture.size()), plax_call::kWidth, plax_call::kHeight,
                                    "{\"subtype\":2}");
      }
      next_video += kPictureInterval;
    }
    std::this_thread::sleep_until(std::min(next_audio, next_video));
  }
}

// What follows "key" in `json`, so that number_of finds that member's own keys first.
std::string section(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\"");
  return at == std::string::npos ? std::string() : json.substr(at);
}

// Called about once a second by stay_in_call, and the received fps is simply what came in since
// the last call. The figures are 0 until a static_info event has arrived. The carriage return
// draws over the old line, and the spaces at its end wipe what a longer one left behind.
void print_status(const Options& options) {
  const std::lock_guard lock(received.mutex);
  const std::string video = section(received.last_statistics, "video");
  const std::string audio = section(received.last_statistics, "audio");
  const auto figure = [](const std::string& json, const char* key) {
    return static_cast<long long>(number_of(json, key).value_or(0));
  };
  std::fprintf(stderr,
               "\r%lld: members %zu | sent video %lld KB/s %lld fps, audio %lld KB/s | loss %lld%% "
               "rtt %lld ms | received %d fps, %.1f s audio   ",
               static_cast<long long>(options.uid), received.members.size(), figure(video, "KBps"),
               figure(video, "fps"), figure(audio, "KBps"), figure(video, "lost_rate"),
               figure(received.last_statistics, "rtt"), received.frames_this_second,
               received.tones.seconds());
  received.frames_this_second = 0;
}

// Writes an array of pairs, such as [[100,40],[101,80]], and [] when nothing was counted.
void write_by_second(std::ostream& report, const BySecond& counts) {
  report << "[";
  for (size_t i = 0; i < counts.size(); ++i) {
    report << (i ? "," : "") << "[" << counts[i].first << "," << counts[i].second << "]";
  }
  report << "]";
}

// Called after plax_cleanup, so that cleanup_ms is known. It takes the mutex itself and lets go of
// it on return, which run needs for its own check of the results.
void write_report(const Options& options) {
  if (options.report_path.empty()) return;
  const std::lock_guard lock(received.mutex);
  std::ostringstream report;
  report << "{\"uid\":" << options.uid << ",\"logins\":" << received.logins
         << ",\"leave_ms\":" << received.leave_ms << ",\"cleanup_ms\":" << received.cleanup_ms
         << ",\"push_start_ms\":" << push_start_ms
         << ",\"audio_seconds\":" << received.tones.seconds() << ",\"tones\":{";
  // The shares of the tones belonging to uids 0 to 7, written even for those not heard.
  for (int i = 0; i < 8; ++i) {
    const int tone = plax_call::ToneOf(uint64_t(i));
    report << (i ? "," : "") << "\"" << tone << "\":" << received.tones.Share(tone);
  }
  report << "},\"tone_ms_by_second\":{";
  bool first = true;
  for (const auto& [tone, heard] : received.tone_ms_by_second) {
    report << (first ? "" : ",") << "\"" << tone << "\":";
    write_by_second(report, heard);
    first = false;
  }
  report << "},\"pictures\":{";
  first = true;
  for (const auto& [uid, member] : received.pictures) {
    report << (first ? "" : ",") << "\"" << uid << "\":{\"frames\":" << member.frames
           << ",\"numbered\":" << member.numbered << ",\"first\":" << member.first_number
           << ",\"last\":" << member.last_number << ",\"width\":" << member.width
           << ",\"height\":" << member.height << ",\"least_height\":" << member.least_height
           << ",\"most_height\":" << member.most_height << ",\"arrival_minus_pace_ms\":[";
    for (size_t i = 0; i < member.minute_medians.size(); ++i) {
      const auto& [minute, offset] = member.minute_medians[i];
      report << (i ? "," : "") << "[" << minute << "," << offset << "]";
    }
    report << "],\"numbered_by_second\":";
    write_by_second(report, member.numbered_by_second);
    report << "}";
    first = false;
  }
  report << "}}\n";
  std::ofstream(options.report_path) << report.str();
}

// Reads the settings and starts the library on the data folder (a new private one in /tmp when
// none is given). False, said on stderr, when either fails.
bool start_library(const Options& options) {
  const std::string settings = read_file(options.settings_path);
  if (settings.empty()) {
    std::fprintf(stderr, "plax-call: cannot read %s\n", options.settings_path.c_str());
    return false;
  }
  std::string data = options.data_folder;
  if (data.empty()) {
    // Never /tmp itself, where any user of the machine may have made the library's names first.
    char folder[] = "/tmp/plax-call-XXXXXX";
    if (!mkdtemp(folder)) {
      std::fprintf(stderr, "plax-call: cannot make a data folder in /tmp\n");
      return false;
    }
    data = folder;
  }
  if (!data.ends_with('/')) data += '/';

  plax_reset_info("key", settings.c_str());
  if (!plax_init("key", data.c_str(), false, "")) {
    std::fprintf(stderr, "plax-call: the library did not start\n");
    return false;
  }
  plax_dev_set_audio_data_cb(false, "{\"sample_rate\":48000}", on_audio, nullptr);
  plax_dev_set_video_data_cb(false, "{\"subtype\":2}", on_video, nullptr);
  // With devices two layers are sent even without --simulcast; the test picture goes out in one
  // unless that flag is given.
  if (options.simulcast || options.devices) {
    plax_chat_set_local_video_simulcast_mode(PLAX_SIMULCAST_TWO_LAYERS);
  } else {
    plax_chat_set_local_video_simulcast_mode(PLAX_SIMULCAST_OFF);
  }
  chosen_layers = options.layers;
  publishes_by_hand = options.camera_off_at_s > 0;
  if (options.switch_layer || !chosen_layers.empty() || publishes_by_hand) {
    // The first argument turns false with --camera-off, the second when this program picks the
    // layers itself. What is then no longer automatic is asked for elsewhere: the video is
    // published by on_event and stay_in_call, and subscriptions are made by take_published_video,
    // on_event and stay_in_call.
    plax_chat_set_auto_publish(!publishes_by_hand, !options.switch_layer && chosen_layers.empty());
  }
  plax_chat_set_audio_mute(options.mute);
  plax_chat_set_viewer_mode(options.viewer);
  if (!options.socks5.empty()) {
    // The last colon is the one before the port, so an address with colons of its own stays whole:
    // "::1:1080" splits into "::1" and 1080.
    const size_t colon = options.socks5.rfind(':');
    plax_socks5_proxy(options.socks5.substr(0, colon).c_str(),
                      std::stoi(options.socks5.substr(colon + 1)), "", "");
  }
  return true;
}

// Builds the JSON for the join. A meeting with the test media gives
// {"meeting_mode":1,"custom_audio":1,"custom_video":1}. With devices the two custom keys are left
// out, as nothing is then pushed by push_test_media.
std::string join_settings(const Options& options) {
  std::string join = std::string("{\"meeting_mode\":") + (options.meeting ? "1" : "0");
  if (!options.devices) join += ",\"custom_audio\":1,\"custom_video\":1";
  if (!options.encryption.empty()) {
    // Split at the first colon, so the key may contain colons: "1:a:b" is type 1 with the key a:b.
    // The type goes in as a bare number, the key as a string.
    const size_t colon = options.encryption.find(':');
    join += ",\"stream_encrypt_type\":" + options.encryption.substr(0, colon) +
            ",\"stream_encrypt_token\":\"" + options.encryption.substr(colon + 1) + "\"";
  }
  return join + "}";
}

// Joins and waits up to 15 s for the login. False, said on stderr, when there is none; the
// library is then still running.
bool join(const Options& options) {
  if (!plax_chat_join_channel(options.audio_only ? PLAX_CHAT_AUDIO : PLAX_CHAT_VIDEO, "",
                              options.channel.c_str(), options.uid, join_settings(options).c_str(),
                              on_event, nullptr)) {
    std::fprintf(stderr, "plax-call: the join was refused\n");
    return false;
  }
  const auto login_deadline = Clock::now() + 15s;
  for (;;) {
    std::this_thread::sleep_for(20ms);
    // Taken after the sleep and released at the end of each pass, so on_event can get at the mutex
    // while this waits.
    const std::lock_guard lock(received.mutex);
    if (received.logged_in || !received.failure.empty() || Clock::now() > login_deadline) break;
  }
  const std::lock_guard lock(received.mutex);
  if (received.logged_in) return true;
  std::fprintf(stderr, "plax-call: cannot join \"%s\": %s\n", options.channel.c_str(),
               received.failure.empty() ? "no answer" : received.failure.c_str());
  plax_chat_leave_channel();
  return false;
}

// Returns without waiting for the devices. A device that does not start is reported by on_device
// and does not end the call.
void start_devices(const Options& options) {
  plax_dev_start_device(PLAX_DEVICE_MICROPHONE, options.microphone.c_str(), 0, "", on_device,
                        nullptr);
  plax_dev_start_device(PLAX_DEVICE_SPEAKER, options.speaker.c_str(), 0, "", on_device, nullptr);
  plax_dev_start_device(PLAX_DEVICE_CAMERA, options.camera.c_str(), 15, "", on_device, nullptr);
  // Asks whether the flag was given, not whether its text is empty, because an empty path is a
  // valid request for the default speaker.
  if (options.system_sound) {
    plax_dev_start_device(PLAX_DEVICE_LOOPBACK, options.system_sound->c_str(), 0, "", on_device,
                          nullptr);
  }
}

int64_t first_joined() {
  const std::lock_guard lock(received.mutex);
  return received.first_joined;
}

bool is_member(int64_t uid) {
  const std::lock_guard lock(received.mutex);
  return received.members.contains(uid);
}

// Stays in the call until the duration is over, Ctrl-C or a failure. Once a second it switches
// the subscribed layer, logs in again, starts the recording and shows the status line, as the
// options ask. Returns whether a recording was started.
bool stay_in_call(const Options& options) {
  const auto end = Clock::now() + std::chrono::seconds(options.duration_s);
  bool recording = false;
  const auto relogin_at = Clock::now() + std::chrono::seconds(options.relogin_s);
  // With --duration 60 the switch comes 30 seconds in.
  const auto switch_at = Clock::now() + std::chrono::seconds(options.duration_s) / 2;
  int subscribed_layer = -1;
  // Without --relogin the timed one counts as done from the start, so only SIGUSR1 can bring a
  // relogin.
  bool relogged = options.relogin_s == 0;
  const auto camera_off_at = Clock::now() + std::chrono::seconds(options.camera_off_at_s);
  const auto camera_on_at = camera_off_at + std::chrono::seconds(options.camera_off_for_s);
  enum class Camera { kOn, kOff, kBackOn } camera = Camera::kOn;
  while (!interrupted && (options.duration_s == 0 || Clock::now() < end)) {
    // Sleeping first means that each time below is met up to about a second late, and that the
    // loop notices Ctrl-C only after the current sleep.
    std::this_thread::sleep_for(1s);
    {
      // In a block of its own, so the mutex is free again when first_joined locks it below.
      const std::lock_guard lock(received.mutex);
      if (!received.failure.empty()) {
        std::fprintf(stderr, "\nplax-call: the call ended: %s\n", received.failure.c_str());
        break;
      }
    }
    const int64_t joined = first_joined();
    if (options.switch_layer && joined != 0) {
      const int layer = Clock::now() < switch_at ? PLAX_LAYER_FULL : PLAX_LAYER_180;
      if (layer != subscribed_layer) {
        // The automatic subscription is off with --switch-layer, so the sound has to be asked for
        // too, once, along with the first layer. On the later switch the old layer is given up
        // before the new one is requested.
        if (subscribed_layer < 0) plax_chat_subscribe_audio(true, nullptr, nullptr, nullptr);
        if (subscribed_layer >= 0) plax_chat_unsubscribe_video(joined, nullptr, nullptr, nullptr);
        plax_chat_subscribe_video(joined, layer, nullptr, nullptr, nullptr);
        subscribed_layer = layer;
      }
    }
    // The steps run once, from kOn to kOff to kBackOn, and the last state has no way out. With
    // --camera-off 10:5 the video is withdrawn 10 seconds in and offered again at 15. The first
    // offer was made by on_event at the login.
    if (publishes_by_hand && camera == Camera::kOn && Clock::now() >= camera_off_at) {
      plax_chat_unpublish_video(nullptr, nullptr, nullptr);
      camera = Camera::kOff;
    } else if (camera == Camera::kOff && Clock::now() >= camera_on_at) {
      plax_chat_publish_video(nullptr, nullptr, nullptr);
      camera = Camera::kBackOn;
    }
    const bool relogin_due = !relogged && Clock::now() >= relogin_at;
    // The exchange clears the request as it reads it, so several signals between two looks at the
    // flag make one relogin.
    if (relogin_due || relogin_asked.exchange(false)) {
      // Tests judge the call from this moment, on the steady clock that all members share.
      std::fprintf(stderr, "\nplax-call: logging in again at %lld\n",
                   static_cast<long long>(steady_ms(Clock::now())));
      plax_chat_relogin_channel(nullptr, nullptr, nullptr);
      if (relogin_due) relogged = true;
    }
    if (!recording && joined != 0 && !options.record_path.empty()) {
      const std::string record = "{\"id\":" + std::to_string(joined) + ",\"mp4_audio\":1" +
                                 (options.record_recoded ? "" : ",\"mp4_recode\":false") + "}";
      plax_chat_start_record(options.record_path.c_str(), record.c_str(), on_record, nullptr);
      // Set as soon as the start has been asked for, whatever on_record reports later, so that it
      // is not asked for again every second.
      recording = true;
    }
    if (!options.quiet) print_status(options);
  }
  if (!options.quiet) std::fputc('\n', stderr);
  return recording;
}

// Leaves the channel and waits up to 4 s for the logout; notes how long that took.
void leave() {
  const auto start = Clock::now();
  plax_chat_leave_channel();
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_for(20ms);
    const std::lock_guard lock(received.mutex);
    if (received.logged_out) break;
  }
  const std::lock_guard lock(received.mutex);
  received.leave_ms = (Clock::now() - start) / 1ms;
}

int run(const Options& options) {
  if (!start_library(options)) return 1;
  if (!join(options)) {
    plax_cleanup();
    return 1;
  }
  if (options.devices) start_devices(options);
  if (options.blacklisted != 0) {
    // Sound and picture are blocked by separate calls, told apart by the third argument.
    for (const bool audio : {true, false}) {
      plax_chat_set_member_in_blacklist(options.blacklisted, true, audio, nullptr, nullptr,
                                        nullptr);
    }
  }
  std::atomic<bool> stop_media = false;
  std::thread media;
  // The thread refers to options and stop_media in this frame, so it must be joined before run
  // returns; a std::thread destroyed while joinable would also terminate the program.
  if (!options.devices) media = std::thread([&] { push_test_media(options, stop_media); });

  // The recording of a member who has left has ended already.
  if (stay_in_call(options) && is_member(first_joined())) {
    plax_chat_stop_record(("{\"id\":" + std::to_string(first_joined()) + "}").c_str(), on_record,
                          nullptr);
    // Leaves time for on_record to report the end of the file before the channel is left.
    std::this_thread::sleep_for(1s);
  }
  stop_media = true;
  // Joined before leave, so that no test media is pushed into a channel being left or a library
  // being shut down. With devices no thread was started and joinable is false.
  if (media.joinable()) media.join();
  leave();
  const auto cleanup_start = Clock::now();
  plax_cleanup();
  {
    const std::lock_guard lock(received.mutex);
    received.cleanup_ms = (Clock::now() - cleanup_start) / 1ms;
  }
  write_report(options);

  const std::lock_guard lock(received.mutex);
  // Either a picture or some measured sound is enough to count as received.
  if (received.pictures.empty() && received.tones.seconds() == 0) {
    std::fprintf(stderr, "plax-call: nothing was received\n");
    return 3;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::optional<Options> options = parse(argc, argv);
    if (!options) return 0;
    // The handlers only set atomic flags, as little else may be done in a signal handler; the work
    // is left to stay_in_call. They are in place before run, so Ctrl-C leads to an orderly leave
    // and a report.
    std::signal(SIGINT, [](int) { interrupted = true; });
    std::signal(SIGTERM, [](int) { interrupted = true; });
    std::signal(SIGUSR1, [](int) { relogin_asked = true; });
    return run(*options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "plax-call: %s (try --help)\n", error.what());
    return 2;
  }
}
