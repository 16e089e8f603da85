// plax-bench-live: a push of 25 frames a second, a key frame each second, and AAC-sized audio, to
// the stand-in's live server over loopback, for each picture size and video bitrate below. A
// frame's delay runs from the moment it is handed to the push to the arrival of its last fragment.
//
//   plax-bench-live [--seconds N]
// prints `scenario live`, then for each case `NAME_model_kbps` (the quality model's bitrate for the
// picture), `NAME_video_delay_ms_median` and `..._max` and `..._audio_delay_ms_median` (over the
// last second) and `..._video_kbps` (what the pacer sent then).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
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

void run(const Case& c, int seconds) {
  BASE::EventLoopThread thread("live server");
  plax::service::LiveServer server(thread.loop(), Net::InetAddress("127.0.0.1", 0), 1);
  thread.start_loop();
  {
    plax::Session_UDP_Live_Push front;
    plax::LivePushConfig config;
    config.push.url = kUrl;
    config.push.udp_live_server = server.address().to_string();
    config.push.use_given_server = true;
    std::atomic<int> login = 0;
    plax::LivePushCallbacks callbacks;
    callbacks.on_login_result = [&](int32_t code) { login = code; };
    if (!front.start(config)) return;
    front.set_callbacks(callbacks);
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
    front.set_video_send_params(params);
    const uint32_t model_kbps = front.get_set_bitrate(c.width, c.height, kFps);
    front.start_udp_live(true, kUrl, "", "token", 1);
    for (int i = 0; i < 200 && login == 0; ++i) std::this_thread::sleep_for(10ms);
    if (login != 200) return;

    const size_t frame_bytes = c.video_kbps * 1000 / 8 / kFps;
    int64_t last_second_ms = 0;
    for (int i = 0; i < seconds * kFps; ++i) {
      const bool key = i % kFps == 0;
      // A key frame of three times the size, and the frames after it smaller, to keep the rate.
      const size_t bytes = key ? 3 * frame_bytes : frame_bytes * (kFps - 3) / (kFps - 1);
      front.send_udp_live_video(
          {.width = c.width,
           .height = c.height,
           .timestamp_ms = plax::now_ms(),
           .frame_type = key ? plax::LiveFrameType::kKey : plax::LiveFrameType::kDelta,
           .data = plax::Bytes(bytes, static_cast<uint8_t>(i))});
      for (int a = 0; a < 2; ++a) {
        front.send_udp_live_audio({.sample_rate = 44100,
                                   .duration_ms = 20,
                                   .timestamp_ms = plax::now_ms(),
                                   .data = plax::Bytes(200, static_cast<uint8_t>(a))});
      }
      if (i == (seconds - 1) * kFps) {
        last_second_ms = plax::now_ms();
        front.get_statistics();  // the last second's rates
      }
      std::this_thread::sleep_until(std::chrono::steady_clock::now() + 40ms);
    }
    const plax::LivePushStats last = front.get_statistics();
    std::this_thread::sleep_for(1s);  // what is under way arrives, or is counted missing
    const int64_t end_ms = plax::now_ms() - 1000 + 1;
    const auto video = delays(server.video_frames(), last_second_ms, end_ms);
    const auto audio = delays(server.audio_frames(), last_second_ms, end_ms);
    const auto median = [](const std::vector<int64_t>& v) {
      return v.empty() ? -1 : v[v.size() / 2];
    };
    std::printf("%s_model_kbps %u\n", c.name, model_kbps);
    std::printf("%s_video_delay_ms_median %lld\n", c.name, static_cast<long long>(median(video)));
    std::printf("%s_video_delay_ms_max %lld\n", c.name,
                static_cast<long long>(video.empty() ? -1 : video.back()));
    std::printf("%s_audio_delay_ms_median %lld\n", c.name, static_cast<long long>(median(audio)));
    std::printf("%s_video_kbps %d\n", c.name, last.video_send_bitrate);
  }
  thread.stop();
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 8;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::max(2, std::atoi(argv[i + 1]));
  }
  std::printf("scenario live\n");
  for (const Case& c : {Case{"vga_500k", 640, 480, 500}, Case{"qvga_280k", 320, 240, 280},
                        Case{"qvga_500k", 320, 240, 500}}) {
    run(c, seconds);
    std::fflush(stdout);
  }
}
