// One member of a two-party call, for the test that runs two in processes of their own. It logs
// in through the stand-in's relay at RELAY, publishes a layer, subscribes to PEER's audio and
// video, and sends a 1 kHz tone and frames. SECONDS after PEER has joined it reads the statistics
// of PEER and prints the line "statistics_read"; once its standard input closes it leaves and
// prints what it heard and saw, one "name value" line each. So the test lets neither leave before
// both have read their statistics, which a member that has left no longer has. It writes the audio
// frame records and reads the statistics records as 32-bit words at their documented places, as a
// host built apart from the engine would.
//
//   facade_peer UID PEER RELAY LOG_FOLDER SECONDS
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/protocol/video_frame_head.h"
#include "engine/session/session_plax.h"
#include "support/media/test_audio.h"
#include "test_chat.h"

namespace plax::test {
namespace {

using namespace std::chrono_literals;

constexpr int kRateHz = 16000;
constexpr double kToneHz = 1000;

// Runs `step` every `period` until `running` is cleared, without drifting.
template <typename Step>
std::thread periodic(std::chrono::milliseconds period, std::atomic<bool>& running, Step step) {
  return std::thread([period, &running, step]() mutable {
    auto next = std::chrono::steady_clock::now();
    while (running) {
      step();
      next += period;
      std::this_thread::sleep_until(next);
    }
  });
}

// A word that the engine never wrote keeps it.
constexpr uint32_t kUnwritten = 0xA5A5A5A5;

using FrameWords = std::array<uint32_t, 16>;
constexpr size_t kChannelsWord = 2, kRateWord = 3;

AudioFrameInfo tone_frame_record(int64_t time_ms) {
  FrameWords words{};
  words[kChannelsWord] = 1;
  words[kRateWord] = kRateHz;
  words[4] = 20;  // ms
  words[5] = 2;   // bytes per sample
  words[14] = static_cast<uint32_t>(time_ms);
  words[15] = static_cast<uint32_t>(static_cast<uint64_t>(time_ms) >> 32);
  return std::bit_cast<AudioFrameInfo>(words);
}

template <size_t kWords>
std::array<uint32_t, kWords> statistics_words(qal::VoMediaEngine& engine, qal::StatType type,
                                              uint64_t uid) {
  std::array<uint32_t, kWords> words;
  words.fill(kUnwritten);
  engine.GetStatInfo(type, uid, words.data(), sizeof words);
  return words;
}

Bytes video_frame(uint32_t number) {
  VideoFrameHead head;
  head.timestamp_ms = uint64_t{number} * 66;
  head.width = 320;
  head.height = 180;
  head.frame_type = number % 30 == 0 ? VideoFrameType::kKey : VideoFrameType::kDelta;
  return head.wrap(Bytes(800, static_cast<uint8_t>(number)));
}

int run(uint64_t uid, uint64_t peer, const std::string& relay, const std::string& log_folder,
        int seconds) {
  TestChat host(engine_config(uid, relay, log_folder));
  host.on_login = [](TestChat& self, const LoginResInfo& result) {
    if (result.code != LoginResInfo::kOk) return;
    self.GetQalImpl()->SubscribeAudio();
    self.GetQalImpl()->PublishVideo({{VideoSimulcastRes::kHigh, {320, 180, 15}}});
  };
  host.on_remote_publish = [peer](TestChat& self, uint64_t publisher) {
    if (publisher == peer) self.GetQalImpl()->SubscribeVideo(peer, VideoSimulcastRes::kHigh);
  };
  if (host.CreateEngine() != 0 || !host.await("login 200")) {
    std::printf("failed to log in\n");
    return 1;
  }
  qal::VoMediaEngine& engine = *host.GetQalImpl();

  std::atomic<bool> running = true;
  Tone tone(kToneHz, kRateHz);
  int64_t sent_ms = 0;
  std::thread speaker = periodic(20ms, running, [&] {
    const Samples pcm = tone.next_ms(20);
    engine.SendAudioData(tone_frame_record(sent_ms), pcm);
    sent_ms += 20;
  });

  uint32_t frames_sent = 0;
  std::thread camera = periodic(66ms, running, [&] {
    if (host.count("wanted 0") == 0) return;
    const Bytes frame = video_frame(frames_sent);
    host.session_handle()->send_video_packet(
        frame, {.layer = VideoSimulcastRes::kHigh, .key = frames_sent % 30 == 0});
    ++frames_sent;
  });

  std::mutex heard_mutex;
  Samples heard;
  int heard_rate_hz = 0;
  std::thread ear = periodic(10ms, running, [&] {
    std::vector<int16_t> buffer(960);
    auto info = std::bit_cast<AudioFrameInfo>(FrameWords{});  // all 0: nothing skipped
    int length_ms = 10;
    if (engine.GetAudioRecData(peer, &info, buffer, &length_ms, true) != 0) return;
    const auto words = std::bit_cast<FrameWords>(info);
    const std::lock_guard lock(heard_mutex);
    heard_rate_hz = static_cast<int>(words[kRateWord]);
    buffer.resize(size_t{words[kRateWord]} * words[kChannelsWord] / 100);
    append(heard, buffer);
  });

  if (!host.await("join " + std::to_string(peer))) std::printf("the peer never joined\n");
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto audio_stat = statistics_words<21>(engine, qal::kStatAudio, peer);
  const auto video_stat = statistics_words<26>(engine, qal::kStatVideo, peer);
  std::printf("statistics_read\n");
  std::fflush(stdout);
  while (std::fgetc(stdin) != EOF) {
  }
  running = false;
  speaker.join();
  camera.join();
  ear.join();

  // The last two seconds, when the jitter buffer has settled.
  const size_t tail = std::min(heard.size(), static_cast<size_t>(2 * heard_rate_hz));
  const SampleView last(heard.data() + heard.size() - tail, tail);
  std::printf("heard_ms %zu\n", heard_rate_hz ? heard.size() * 1000 / heard_rate_hz : 0);
  std::printf("tone_share %.3f\n", heard_rate_hz ? tone_share(last, heard_rate_hz, kToneHz) : 0.0);
  std::printf("tone_rms %.0f\n", rms(last));
  std::printf("audio_packets %d\n", host.audio_packets.load());
  std::printf("encoded_frames %d\n", host.encoded_frames.load());
  std::printf("log_records %d\n", host.log_records.load());
  std::printf("frames_sent %u\n", frames_sent);
  std::printf("frames_received %d\n", host.video_frames.load());
  std::printf("frames_broken %d\n", host.broken_frames.load());
  std::printf("stat_unwritten_words %td\n", std::ranges::count(audio_stat, kUnwritten) +
                                                std::ranges::count(video_stat, kUnwritten));
  std::printf("stat_packets_per_second %u\n", audio_stat[13]);
  std::printf("stat_audio_level %u\n", audio_stat[14]);
  std::printf("stat_played_frames %u\n", audio_stat[16]);
  std::printf("destroy %d\n", host.DestroyEngine());
  for (const std::string& event : host.events()) std::printf("event %s\n", event.c_str());
  return 0;
}

}  // namespace
}  // namespace plax::test

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: facade_peer UID PEER RELAY LOG_FOLDER SECONDS\n");
    return 2;
  }
  const int code = plax::test::run(std::stoull(argv[1]), std::stoull(argv[2]), argv[3], argv[4],
                                   std::stoi(argv[5]));
  std::fflush(stdout);
  return code;
}
