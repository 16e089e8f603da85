// plax-bench-live: a push of 25 frames a second, a key frame each second, and AAC-sized audio, to
// the stand-in's live server over loopback, for each picture size and video bitrate below. A
// frame's delay runs from the moment it is handed to the push to the arrival of its last fragment.
//
//   plax-bench-live [--seconds N] [--only live|live-bursts]
// prints `scenario live`, then for each case `NAME_model_kbps` (the quality model's bitrate for the
// picture), `NAME_video_delay_ms_median` and `..._max` and `..._audio_delay_ms_median` (over the
// last second) and `..._video_kbps` (what the pacer sent then).
//
// Then `scenario live-bursts`: the first case for 30 s through bursts of loss both ways, 2 s at
// 40 % every 10 s, the first from the push's start. `bursts_video_whole_percent` and
// `..._audio_whole_percent` are the frames that arrived whole, of all sent; `..._in_bursts` those
// of the frames handed over within a burst; `bursts_video_delay_ms_median`, `..._p95` and `..._max`
// are over every frame that arrived; `bursts_key_frame_requests` counts the push's requests.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "engine/live_push/session_udp_live_push.h"
#include "net/event_loop_thread.h"
#include "service/live_server.h"

namespace {

using namespace std::chrono_literals;
using plax::service::LiveFrame;

constexpr char kUrl[] = "rtmp://push.live.test/app/bench";
constexpr int kFps = 25;

struct Case {
  const char* name;
  uint32_t width;
  uint32_t height;
  uint32_t video_kbps;  // What the encoder makes, whatever the push's rates.
};

constexpr Case kCases[] = {
    {"vga_500k", 640, 480, 500}, {"qvga_280k", 320, 240, 280}, {"qvga_500k", 320, 240, 500}};

// Delays of the frames whose time stamps lie in [from_ms, to_ms), sorted.
std::vector<int64_t> delays(const std::vector<LiveFrame>& frames, int64_t from_ms, int64_t to_ms) {
  std::vector<int64_t> found;
  for (const LiveFrame& frame : frames) {
    // Time stamps carry the low 32 bits of the clock.
    const int32_t delay =
        static_cast<int32_t>(static_cast<uint32_t>(frame.arrival_ms) - frame.timestamp);
    const int64_t stamped = frame.arrival_ms - delay;
    if (stamped >= from_ms && stamped < to_ms) found.push_back(delay);
  }
  std::ranges::sort(found);
  return found;
}

// A push to `server`, logged in, with the settings a live session gives it.
class BenchPush {
 public:
  BenchPush(plax::service::LiveServer& server, const Case& c) {
    plax::LivePushConfig config;
    config.push.url = kUrl;
    config.push.udp_live_server = server.address().to_string();
    config.push.use_given_server = true;
    plax::LivePushCallbacks callbacks;
    callbacks.on_login_result = [this](int32_t code) { login_ = code; };
    callbacks.on_force_key_frame = [this](uint32_t) { ++key_frame_requests_; };
    if (!front_.start(config)) return;
    front_.set_callbacks(callbacks);
    // As a live session sets them.
    plax::LiveSendParams params;
    params.video.min_dimension = 180;
    params.video.minFps = params.video.minFpsOnMinResolution = 10;
    params.modes = {.i_turnOffVideo = 3,
                    .videoInitBitrateMode = 1,
                    .i_audioMode = 3,
                    .i_minKeepAudioMode = 1,
                    .i_use_rtmp_arq = 2};
    params.encode_mode = 0;
    front_.set_video_send_params(params);
    model_kbps_ = front_.get_set_bitrate(c.width, c.height, kFps);
    front_.start_udp_live(true, kUrl, "", "token", 1);
    for (int i = 0; i < 200 && login_ == 0; ++i) std::this_thread::sleep_for(10ms);
  }

  bool logged_in() const { return login_ == 200; }
  uint32_t model_kbps() const { return model_kbps_; }
  int key_frame_requests() const { return key_frame_requests_; }
  plax::Session_UDP_Live_Push& front() { return front_; }

  // Frame `i` of the stream, and its two audio frames; the video frame's time stamp.
  uint32_t send_frame(const Case& c, int i) {
    const size_t frame_bytes = c.video_kbps * 1000 / 8 / kFps;
    const bool key = i % kFps == 0;
    // A key frame of three times the size, and the frames after it smaller, to keep the rate.
    const size_t bytes = key ? 3 * frame_bytes : frame_bytes * (kFps - 3) / (kFps - 1);
    const int64_t stamp_ms = plax::now_ms();
    front_.send_udp_live_video(
        {.width = c.width,
         .height = c.height,
         .timestamp_ms = stamp_ms,
         .frame_type = key ? plax::LiveFrameType::kKey : plax::LiveFrameType::kDelta,
         .data = plax::Bytes(bytes, static_cast<uint8_t>(i))});
    for (int a = 0; a < 2; ++a) {
      front_.send_udp_live_audio({.sample_rate = 44100,
                                  .duration_ms = 20,
                                  .timestamp_ms = plax::now_ms(),
                                  .data = plax::Bytes(200, static_cast<uint8_t>(a))});
    }
    return static_cast<uint32_t>(stamp_ms);
  }

 private:
  std::atomic<int> login_ = 0;
  std::atomic<int> key_frame_requests_ = 0;
  uint32_t model_kbps_ = 0;
  // Declared last: its threads stop, and report no more, before the members above go.
  plax::Session_UDP_Live_Push front_;
};

int64_t median(const std::vector<int64_t>& sorted) {
  return sorted.empty() ? -1 : sorted[sorted.size() / 2];
}

void run(const Case& c, int seconds) {
  BASE::EventLoopThread thread("live server");
  plax::service::LiveServer server(thread.loop(), Net::InetAddress("127.0.0.1", 0), 1);
  thread.start_loop();
  {
    BenchPush push(server, c);
    if (!push.logged_in()) return;
    int64_t last_second_ms = 0;
    for (int i = 0; i < seconds * kFps; ++i) {
      push.send_frame(c, i);
      if (i == (seconds - 1) * kFps) {
        last_second_ms = plax::now_ms();
        push.front().get_statistics();  // the last second's rates
      }
      std::this_thread::sleep_until(std::chrono::steady_clock::now() + 40ms);
    }
    const plax::LivePushStats last = push.front().get_statistics();
    std::this_thread::sleep_for(1s);  // what is under way arrives, or is counted missing
    const int64_t end_ms = plax::now_ms() - 1000 + 1;
    const auto video = delays(server.video_frames(), last_second_ms, end_ms);
    const auto audio = delays(server.audio_frames(), last_second_ms, end_ms);
    std::printf("%s_model_kbps %u\n", c.name, push.model_kbps());
    std::printf("%s_video_delay_ms_median %lld\n", c.name, static_cast<long long>(median(video)));
    std::printf("%s_video_delay_ms_max %lld\n", c.name,
                static_cast<long long>(video.empty() ? -1 : video.back()));
    std::printf("%s_audio_delay_ms_median %lld\n", c.name, static_cast<long long>(median(audio)));
    std::printf("%s_video_kbps %d\n", c.name, last.video_send_bitrate);
  }
  thread.stop();
}

// Percent of `sent` time stamps that `frames` holds, to a tenth.
double whole_percent(const std::vector<LiveFrame>& frames, const std::set<uint32_t>& sent) {
  if (sent.empty()) return -1;
  std::set<uint32_t> arrived;
  for (const LiveFrame& frame : frames) {
    if (sent.contains(frame.timestamp)) arrived.insert(frame.timestamp);
  }
  return static_cast<double>(arrived.size() * 1000 / sent.size()) / 10;
}

void run_bursts() {
  constexpr int kSeconds = 30;
  constexpr int kBurstEveryFrames = 10 * kFps;
  constexpr int kBurstFrames = 2 * kFps;
  const Case& c = kCases[0];
  BASE::EventLoopThread thread("live server");
  plax::service::LiveServer server(thread.loop(), Net::InetAddress("127.0.0.1", 0), 1);
  thread.start_loop();
  {
    BenchPush push(server, c);
    if (!push.logged_in()) return;
    std::set<uint32_t> video_sent, video_sent_in_bursts;
    for (int i = 0; i < kSeconds * kFps; ++i) {
      const bool in_burst = i % kBurstEveryFrames < kBurstFrames;
      if (i % kBurstEveryFrames == 0) {
        server.set_link(plax::service::LinkSettings::both_ways({.loss_percent = 40}));
      } else if (i % kBurstEveryFrames == kBurstFrames) {
        server.set_link({});
      }
      const uint32_t stamp = push.send_frame(c, i);
      video_sent.insert(stamp);
      if (in_burst) video_sent_in_bursts.insert(stamp);
      std::this_thread::sleep_until(std::chrono::steady_clock::now() + 40ms);
    }
    // Long enough for the server to give up what never came.
    std::this_thread::sleep_for(3s);
    const auto video = server.video_frames();
    const auto audio = server.audio_frames();
    const auto video_delays = delays(video, 0, plax::now_ms() + 1);
    const size_t audio_sent = 2 * video_sent.size();
    std::printf("bursts_video_whole_percent %.1f\n", whole_percent(video, video_sent));
    std::printf("bursts_video_whole_percent_in_bursts %.1f\n",
                whole_percent(video, video_sent_in_bursts));
    std::printf("bursts_audio_whole_percent %.1f\n",
                static_cast<double>(std::min(audio.size(), audio_sent) * 1000 / audio_sent) / 10);
    std::printf("bursts_video_delay_ms_median %lld\n",
                static_cast<long long>(median(video_delays)));
    std::printf("bursts_video_delay_ms_p95 %lld\n",
                static_cast<long long>(
                    video_delays.empty() ? -1 : video_delays[video_delays.size() * 95 / 100]));
    std::printf("bursts_video_delay_ms_max %lld\n",
                static_cast<long long>(video_delays.empty() ? -1 : video_delays.back()));
    std::printf("bursts_key_frame_requests %d\n", push.key_frame_requests());
  }
  thread.stop();
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 8;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::max(2, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--only")) only = argv[i + 1];
  }
  if (only.empty() || only == "live") {
    std::printf("scenario live\n");
    for (const Case& c : kCases) {
      run(c, seconds);
      std::fflush(stdout);
    }
  }
  if (only.empty() || only == "live-bursts") {
    std::printf("scenario live-bursts\n");
    run_bursts();
  }
}
