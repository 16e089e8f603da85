// One engine at a time in a process, through the stand-in's relay.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "base/engine_log.h"
#include "engine/facade/engine_claim.h"
#include "engine/facade/vo_media_engine_impl.h"
#include "engine/session/session_plax.h"
#include "service/service.h"
#include "support/media/test_audio.h"
#include "support/resident_memory.h"
#include "support/temp_folder.h"
#include "test_chat.h"

namespace plax::test {
namespace {

class EngineTest : public testing::Test {
 protected:
  qal::VoMediaEngineConfig config(uint64_t uid) {
    return engine_config(uid, service_.relay().address().to_string(), folder_.path());
  }

  TempFolder folder_;
  service::Service service_;
};

TEST_F(EngineTest, SecondEngineIsRefusedWithoutHarmToTheFirst) {
  TestChat first(config(1));
  ASSERT_EQ(first.CreateEngine(), 0);
  ASSERT_TRUE(first.await("login 200"));
  {
    TestChat second(config(2));
    EXPECT_EQ(second.CreateEngine(), -1);
    EXPECT_EQ(second.GetQalImpl(), nullptr);
    EXPECT_EQ(second.DestroyEngine(), -1);
    qal::VoMediaEngineImpl direct(&second);
    EXPECT_EQ(direct.Init(config(3)), qal::kEngineAlreadyRunning);
    EXPECT_EQ(direct.GetSessionHandle(), nullptr);
  }

  // The first one still runs, and still has the engine log.
  EXPECT_TRUE(EngineClaim::taken());
  EXPECT_TRUE(first.session_handle()->is_logged_in());
  const int records = first.log_records;
  ELOG_SINK(kInfo, "[QAL]still here");
  EXPECT_GT(first.log_records, records);

  EXPECT_EQ(first.DestroyEngine(), 0);
  EXPECT_EQ(first.count("logout"), 1u);
  EXPECT_FALSE(EngineClaim::taken());
  const int final_records = first.log_records;
  ELOG_SINK(kInfo, "[QAL]nobody hears this");
  ELOG_BOTH(kError, "[QAL]nor this");
  EXPECT_EQ(first.log_records, final_records);
  EXPECT_THAT(read_file(folder_ / "engine.log"), testing::HasSubstr("[QAL]nor this"));

  TestChat third(config(3));
  EXPECT_EQ(third.CreateEngine(), 0);
  EXPECT_TRUE(third.await("login 200"));
}

// A copy reaches the engine of the original, but only the original ends it.
TEST_F(EngineTest, CopiesDoNotOwnTheEngine) {
  TestChat original(config(1));
  ASSERT_EQ(original.CreateEngine(), 0);
  {
    QuietChat copy(static_cast<const QuietChat&>(original));
    EXPECT_EQ(copy.GetQalImpl(), original.GetQalImpl());
    EXPECT_EQ(copy.session_handle(), original.session_handle());
    QuietChat assigned;
    assigned = copy;
    EXPECT_EQ(assigned.GetQalImpl(), original.GetQalImpl());
    EXPECT_EQ(assigned.DestroyEngine(), -1);
  }
  ASSERT_TRUE(original.await("login 200"));
  EXPECT_EQ(original.DestroyEngine(), 0);
  EXPECT_EQ(original.GetQalImpl(), nullptr);
}

TEST_F(EngineTest, OperationsWithoutAnEngineOrAMember) {
  QuietChat host;
  EXPECT_EQ(host.DestroyEngine(), -1);
  EXPECT_EQ(host.SetVoipMode(CallMode::kVideo), -1);
  EXPECT_EQ(host.SetVideoRateThreshold(-1), -1);
  EXPECT_EQ(host.GetTxReportInfo().push_rtt_ms, 100);
  EXPECT_TRUE(host.GetIpInfo().turn_ip.empty());
  EXPECT_TRUE(host.GetRecvQualityReport().empty());
  EXPECT_TRUE(host.GetExtraReport().empty());

  qal::VoMediaEngineImpl idle(&host);
  int16_t pcm[320] = {};
  AudioFrameInfo info{.sample_rate_hz = 16000, .length_ms = 20};
  int length_ms = 10;
  EXPECT_EQ(idle.SendAudioData(info, pcm), qal::kEngineCannotSend);
  EXPECT_EQ(idle.GetAudioRecData(1, &info, {}, &length_ms, true), qal::kEngineNoBuffer);
  EXPECT_EQ(idle.GetAudioRecData(1, &info, pcm, &length_ms, true), qal::kEngineNotStarted);
  AudioFrameInfo skip{.skip_pull = 1};
  EXPECT_EQ(idle.GetAudioRecData(1, &skip, pcm, &length_ms, true), qal::kEngineOk);
  EXPECT_EQ(idle.GetAudioRecData(1, &skip, {}, &length_ms, true), qal::kEngineNoBuffer);
  VideoRecvStatInfo video;
  EXPECT_EQ(idle.GetStatInfo(qal::kStatVideo, 1, &video, sizeof video), qal::kEngineNotStarted);
  const int32_t value = 1;
  EXPECT_EQ(idle.SetAudioParam(5, &value, sizeof value), qal::kEngineOk);
  EXPECT_EQ(idle.Login(), qal::kEngineOk);
  EXPECT_EQ(idle.SubscribeVideo(2, VideoSimulcastRes::kHigh), qal::kEngineOk);

  // A running engine knows no member yet.
  TestChat running(config(1));
  ASSERT_EQ(running.CreateEngine(), 0);
  qal::VoMediaEngine& engine = *running.GetQalImpl();
  video.max_audio_ahead_ms = 5;
  EXPECT_EQ(engine.GetStatInfo(qal::kStatVideo, 99, &video, sizeof video), qal::kEngineOk);
  EXPECT_EQ(video.max_audio_ahead_ms, 0u);
  AudioRecvStatInfo audio;
  EXPECT_EQ(engine.GetStatInfo(qal::kStatAudio, 99, &audio, sizeof audio), qal::kEngineNotStarted);
  EXPECT_EQ(engine.GetStatInfo(2, 99, nullptr, 0), qal::kEngineOk);
  EXPECT_EQ(engine.GetAudioRecData(99, &info, pcm, &length_ms, true), qal::kEngineNotStarted);
  EXPECT_EQ(engine.SetAudioParam(qal::kAudioCodecType, nullptr, 0), qal::kEngineOk);
  EXPECT_EQ(engine.SendAudioData(info, pcm), qal::kEngineOk);
}

// With media off the engine encodes and sends none of our audio.
TEST_F(EngineTest, MediaOffKeepsOwnAudioBack) {
  for (const bool media_off : {false, true}) {
    SCOPED_TRACE(media_off ? "media off" : "media on");
    qal::VoMediaEngineConfig settings = config(1);
    settings.media_off = media_off;
    TestChat host(settings);
    ASSERT_EQ(host.CreateEngine(), 0);
    const std::vector<int16_t> pcm(960);
    const AudioFrameInfo frame{.sample_rate_hz = 48000, .length_ms = 20};
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(host.GetQalImpl()->SendAudioData(frame, pcm), qal::kEngineOk);
    }
    EXPECT_EQ(host.encoded_frames > 0, !media_off);
    EXPECT_EQ(host.DestroyEngine(), 0);
  }
}

// The exported interface takes the audio bitrate in bit/s, and the encoder keeps to it.
TEST_F(EngineTest, AudioBitrateIsTakenInBitsPerSecond) {
  TestChat host(config(1));
  ASSERT_EQ(host.CreateEngine(), 0);
  qal::VoMediaEngine& engine = *host.GetQalImpl();
  const int32_t bitrate_bps = 16'000;
  EXPECT_EQ(engine.SetAudioParam(qal::kAudioBitrate, &bitrate_bps, sizeof bitrate_bps),
            qal::kEngineOk);
  // Noise takes all the bits that the encoder is given.
  const std::vector<int16_t> noise = white_noise(960 * 50, 8000);
  const AudioFrameInfo frame{.sample_rate_hz = 48000, .length_ms = 20};
  for (size_t at = 0; at < noise.size(); at += 960) {
    EXPECT_EQ(engine.SendAudioData(frame, std::span(noise).subspan(at, 960)), qal::kEngineOk);
  }
  ASSERT_GT(host.encoded_ms.load(), 500);
  const int encoded_bps = host.encoded_bytes * 8 * 1000 / host.encoded_ms;
  EXPECT_GT(encoded_bps, bitrate_bps / 2);
  EXPECT_LT(encoded_bps, bitrate_bps * 2);
  EXPECT_EQ(host.DestroyEngine(), 0);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLAX_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(PLAX_TEST_ASAN)
// Freed memory waits in quarantine, and leaks are the leak checker's to find.
constexpr bool kResidentSizeTells = false;
#else
constexpr bool kResidentSizeTells = true;
#endif

size_t entries(const std::filesystem::path& folder) {
  return std::distance(std::filesystem::directory_iterator(folder),
                       std::filesystem::directory_iterator());
}

// Also while the login is under way; every logout is acknowledged.
TEST_F(EngineTest, EnginesComeAndGoWithoutATrace) {
  const auto round = [&](int i) {
    // A member that leaves in mid-login stays in its channel until the relay gives up on it.
    qal::VoMediaEngineConfig own_channel = config(10 + i);
    own_channel.channel_id = 2000 + i;
    TestChat host(own_channel);
    ASSERT_EQ(host.CreateEngine(), 0);
    if (i % 2 == 1) {
      ASSERT_TRUE(host.await("login 200")) << testing::PrintToString(host.events());
    }
    EXPECT_EQ(host.DestroyEngine(), 0);
  };
  round(1);  // What stays for the process's life is made now.
  const size_t threads = entries("/proc/self/task");
  const size_t descriptors = entries("/proc/self/fd");
  const long resident = resident_kb().value_or(0);
  for (int i = 0; i < 50; ++i) round(i);
  EXPECT_EQ(entries("/proc/self/task"), threads);
  EXPECT_EQ(entries("/proc/self/fd"), descriptors);
  RecordProperty("resident_growth_kb", std::to_string(resident_kb().value_or(0) - resident));
  if (kResidentSizeTells) {
    EXPECT_LT(resident_kb().value_or(0) - resident, 16 * 1024);
  }
}

}  // namespace
}  // namespace plax::test
