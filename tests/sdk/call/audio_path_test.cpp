// The playout mix of a call's members, the audio sender's clock and the call's audio recording.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <map>
#include <mutex>
#include <thread>

#include "sdk/call/audio_receiver.h"
#include "sdk/call/audio_sender.h"
#include "sdk/call/call_fixture.h"
#include "sdk/call/call_recorder.h"
#include "sdk/call/multi_audio_record.h"
#include "sdk/call/playout_mixer.h"
#include "support/drain.h"
#include "support/media/media_file.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace plax::test {
namespace {

constexpr int kRate = 16000;
constexpr uint32_t kIndex16k = 8;
constexpr uint32_t kVoice = 2;

// Each member's decoded audio is a constant of its own, so that the mix shows who is heard.
class ConstantTransport : public CallTransport {
 public:
  bool GetEngineAudioData(uint64_t uid, AudioFrameInfo& info, std::span<int16_t> buffer,
                          bool) override {
    info.sample_rate_hz = kRate;
    info.channels = channels;
    info.length_ms = 10;
    for (size_t i = 0; i < size_t{160} * channels; ++i) {
      // A second channel carries something else, which must not reach the mix.
      buffer[i] = static_cast<int16_t>(i % channels == 0 ? int(uid) * 10 : 5000);
    }
    return true;
  }
  uint32_t channels = 1;
};

class MixTest : public ::testing::Test {
 protected:
  void SetUpMixer(bool meeting) {
    mixer_ =
        std::make_unique<PlayoutMixer>(members_, meeting, recorder_, kRate, [](PcmView, int) {});
    mixer_->now_ms = [this] { return now_ms_.load(); };
  }

  std::shared_ptr<PlaxVoipAudioReceiver> Join(uint64_t uid, uint16_t level) {
    auto receiver = std::make_shared<PlaxVoipAudioReceiver>(uid, transport_);
    receiver->OnAudioPacket(1, 100, kVoice, 4, kIndex16k, level);
    members_.Add(uid, {receiver, nullptr}, false);
    return receiver;
  }

  ConstantTransport transport_;
  VoipMemberManager members_;
  CallEvents events_;
  std::atomic<int64_t> now_ms_ = 1'000'000;
  CallThreads threads_;
  CallRecorder recorder_{events_, [](uint64_t) { return std::string(); }};
  std::unique_ptr<PlayoutMixer> mixer_;
};

TEST_F(MixTest, TheQuietestOfSixFadesOutAndBlackListedMembersFollow) {
  SetUpMixer(true);
  for (uint64_t uid = 1; uid <= 6; ++uid) Join(uid, static_cast<uint16_t>(uid * 100));
  Pcm mixed;
  for (int mix = 0; mix < 5; ++mix) mixed = mixer_->MixReceivedAudio(1);
  ASSERT_EQ(mixed.size(), 160u);
  // Members 2 to 6 at full gain; member 1 is gone.
  EXPECT_TRUE(std::all_of(mixed.begin(), mixed.end(), [](int16_t s) { return s == 200; }))
      << mixed.front();
  const auto volumes = mixer_->TakeVolumes();
  EXPECT_EQ(volumes.count(1), 1u);  // heard while it faded
  EXPECT_EQ(volumes.at(6), 600);
  mixer_->MixReceivedAudio(1);
  EXPECT_EQ(mixer_->TakeVolumes().count(1), 0u);

  // Black-listed, the loudest falls silent, and the quietest is among the five again.
  members_.GetAudioReceiver(6)->SetAudioBlack(true);
  for (int mix = 0; mix < 5; ++mix) mixed = mixer_->MixReceivedAudio(1);
  EXPECT_EQ(mixed.front(), 150);
  EXPECT_EQ(mixed.back(), 150);
}

TEST_F(MixTest, FadesRampWithinTheBlock) {
  SetUpMixer(true);
  for (uint64_t uid = 1; uid <= 6; ++uid) Join(uid, static_cast<uint16_t>(uid * 100));
  const Pcm first = mixer_->MixReceivedAudio(1);
  // Member 1 goes from full gain to three quarters across the first block.
  EXPECT_EQ(first.front(), 210);
  EXPECT_NEAR(first.back(), 207.5, 1);
}

TEST_F(MixTest, TwoPartiesHearOnlyOnePeer) {
  SetUpMixer(false);
  Join(3, 500);
  Join(4, 100);
  const Pcm mixed = mixer_->MixReceivedAudio(2);
  ASSERT_EQ(mixed.size(), 320u);
  EXPECT_EQ(mixed.front(), 40);  // the quieter comes first, and alone
}

TEST_F(MixTest, StereoPeersAreTakenApartBeforeResampling) {
  transport_.channels = 2;
  mixer_ = std::make_unique<PlayoutMixer>(members_, true, recorder_, 32000, [](PcmView, int) {});
  Join(9, 500);
  const Pcm mixed = mixer_->MixReceivedAudio(1);
  ASSERT_EQ(mixed.size(), 320u);  // 10 ms at 32 kHz
  // Resampled constant: 90 throughout once the filter has settled, never the other channel.
  EXPECT_TRUE(std::all_of(mixed.begin(), mixed.end(), [](int16_t s) { return s < 200; }));
  EXPECT_NEAR(mixed.back(), 90, 3);
}

TEST_F(MixTest, PullWithoutADeviceMixesOnItsOwnClock) {
  SetUpMixer(true);
  Join(2, 300);
  int64_t time_ms = 0;
  for (int pull = 1; pull <= 9; ++pull) {
    now_ms_ += 10;
    EXPECT_TRUE(mixer_->GetAudioPlayData(time_ms).empty()) << pull;
  }
  now_ms_ += 10;
  EXPECT_EQ(mixer_->GetAudioPlayData(time_ms).size(), 320u);
  EXPECT_EQ(time_ms, now_ms_ - 20);
  now_ms_ += 10;
  EXPECT_EQ(mixer_->GetAudioPlayData(time_ms).size(), 160u);
  // A late pull mixes at most 200 ms, and the clock skips the rest.
  now_ms_ += 1000;
  EXPECT_EQ(mixer_->GetAudioPlayData(time_ms).size(), 20u * 160);
  now_ms_ += 10;
  EXPECT_EQ(mixer_->GetAudioPlayData(time_ms).size(), 160u);
  // The device's pushes then take over.
  mixer_->OnPlayDataRequest(3);
  EXPECT_EQ(mixer_->GetAudioPlayData(time_ms).size(), 480u);
}

TEST(AudioReceiver, LevelDecaysWithoutPacketsAndRatesBelow100HzGiveNothing) {
  ConstantTransport transport;
  PlaxVoipAudioReceiver receiver(5, transport);
  EXPECT_TRUE(receiver.GetAudioRecData(1, kRate, true).empty());  // no packet yet
  receiver.OnAudioPacket(1, 100, kVoice, 4, kIndex16k, 1000);
  EXPECT_EQ(receiver.TakeLevelSnapshot(), 500);
  EXPECT_TRUE(receiver.GetAudioRecData(1, 40, true).empty());
  for (int pull = 0; pull < 25; ++pull) receiver.GetAudioRecData(1, kRate, true);
  EXPECT_LT(receiver.TakeLevelSnapshot(), 500);
  receiver.SetAudioBlack(true);
  EXPECT_EQ(receiver.TakeLevelSnapshot(), 0);
}

class SenderTransport : public CallTransport {
 public:
  void SendAudioData(const AudioFrameInfo& info, PcmView pcm) override {
    std::lock_guard lock(mutex);
    frames.push_back({info, Pcm(pcm.begin(), pcm.end())});
  }
  std::mutex mutex;
  std::vector<std::pair<AudioFrameInfo, Pcm>> frames;
};

TEST(AudioSender, SendsFramesOnTheClockAndSilenceWhenShortOrMuted) {
  CallSettings settings(true);
  settings.audio.sample_rate_index = static_cast<int>(kIndex16k);
  settings.audio.frame_size_code = 1;  // 20 ms
  SenderTransport transport;
  AudioSourceMixer source;
  PlaxVoipAudioSender manual(settings, transport, source, {});
  // Started where no loop runs its timer: the ticks below are driven by hand.
  manual.Start();
  const int64_t start = time_ms_ftime() + 100'000;
  manual.OnTimerSendPkt(start);  // sets the clock: one frame
  // A source starts once it holds two frames.
  const Pcm tone(640, 1000);
  source.PushData(1, tone, kRate, 1);
  manual.OnTimerSendPkt(start + 20);
  settings.audio.muted = true;
  source.PushData(1, tone, kRate, 1);
  manual.OnTimerSendPkt(start + 40);
  settings.audio.muted = false;
  // Late by more than a second: the clock starts again instead of a burst.
  manual.OnTimerSendPkt(start + 5000);
  // An unknown frame length skips the tick rather than looping.
  settings.audio.frame_size_code = 7;
  manual.OnTimerSendPkt(start + 5020);
  manual.Stop();

  std::lock_guard lock(transport.mutex);
  ASSERT_EQ(transport.frames.size(), 4u);
  for (const auto& [info, pcm] : transport.frames) {
    EXPECT_EQ(pcm.size(), 320u);
    EXPECT_EQ(info.length_ms, 20u);
    EXPECT_EQ(info.sample_rate_hz, 16000u);
  }
  EXPECT_TRUE(transport.frames[0].first.silent);
  EXPECT_FALSE(transport.frames[1].first.silent);
  EXPECT_EQ(transport.frames[1].second[100], 1000);
  EXPECT_TRUE(transport.frames[2].first.silent);  // muted
  EXPECT_EQ(transport.frames[2].second[100], 0);
}

// A call ends by stopping its sender, then destroying the engine the transport leads to: a tick
// that is still sending must be waited for.
TEST(AudioSender, StopWaitsForATickThatIsSending) {
  class HeldTransport : public CallTransport {
   public:
    void SendAudioData(const AudioFrameInfo&, PcmView) override {
      entered = true;
      while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::atomic<bool> entered = false;
    std::atomic<bool> released = false;
  };
  CallSettings settings(true);
  settings.audio.sample_rate_index = static_cast<int>(kIndex16k);
  settings.audio.frame_size_code = 1;
  HeldTransport transport;
  AudioSourceMixer source;
  PlaxVoipAudioSender sender(settings, transport, source, {});
  sender.Start();
  std::thread tick([&] { sender.OnTimerSendPkt(time_ms_ftime() + 100'000); });
  ASSERT_TRUE(wait_until([&] { return transport.entered.load(); }));
  std::atomic<bool> stopped = false;
  std::thread stop([&] {
    sender.Stop();
    stopped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(stopped);
  transport.released = true;
  tick.join();
  stop.join();
  EXPECT_TRUE(stopped);
}

TEST(AudioRecord, AacFilePlaysAndEndsWhenTheDiskFills) {
  CallThreads threads;
  TempFolder folder;
  const std::string path = (folder / "call.aac").string();
  std::atomic<double> free_mib = 1000;
  std::atomic<int> stop_code = -1;
  std::atomic<int64_t> started_at = 0;
  MultiAudioRecord::Handler handler;
  handler.on_started = [&](const std::string&, int64_t start_ms) { started_at = start_ms; };
  handler.on_stop_needed = [&](int code) { stop_code = code; };
  auto record = std::make_shared<MultiAudioRecord>(
      handler, [&](const std::filesystem::path&) { return std::optional<double>(free_mib); });
  ASSERT_TRUE(record->OpenFile(path));
  ASSERT_TRUE(record->Start());
  Tone tone(440, 48000, 8000);
  for (int i = 0; i < 150 && stop_code < 0; ++i) {
    const Samples samples = tone.next_ms(10);
    record->PushData(1, samples, 48000);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (i == 120) free_mib = 5;  // the next check, within 10 s, stops it
  }
  ASSERT_TRUE(wait_until([&] { return stop_code >= 0 || started_at > 0; }));
  EXPECT_GT(started_at.load(), 0);
  const auto result = record->Stop();
  ASSERT_TRUE(result);
  EXPECT_GT(result->duration_ms, 500);
  const ProbedFile probed = probe_media(path);
  ASSERT_TRUE(probed.audio);
  EXPECT_EQ(probed.audio->codec, "aac");
  EXPECT_EQ(probed.audio->rate_hz, 48000);
  EXPECT_EQ(probed.audio->channels, 1);
  // A raw ADTS stream has no index: only that may be remarked on.
  std::string complaints = probed.complaints;
  for (size_t at; (at = complaints.find("Estimating duration")) != std::string::npos;) {
    const size_t begin = complaints.rfind('\n', at);
    const size_t end = complaints.find('\n', at);
    complaints.erase(begin == std::string::npos ? 0 : begin,
                     end == std::string::npos ? std::string::npos : end - begin);
  }
  EXPECT_TRUE(complaints.find_first_not_of(" \n") == std::string::npos) << probed.complaints;
  const Samples decoded = decode_audio(path, 48000);
  EXPECT_GT(tone_amplitude(decoded, 48000, 440), 2000);

  // A disk that runs low stops the recording through its handler.
  auto full = std::make_shared<MultiAudioRecord>(
      handler, [](const std::filesystem::path&) { return std::optional<double>(9.9); });
  stop_code = -1;
  ASSERT_TRUE(full->OpenFile((folder / "full.aac").string()));
  ASSERT_TRUE(full->Start());
  ASSERT_TRUE(wait_until([&] { return stop_code >= 0; }));
  EXPECT_EQ(stop_code.load(), PLAX_RECORD_DISK_FULL);
  // A query that fails does not count as a full disk.
  std::atomic<int> queries = 0;
  auto unknown = std::make_shared<MultiAudioRecord>(handler, [&](const std::filesystem::path&) {
    ++queries;
    return std::optional<double>();
  });
  stop_code = -1;
  ASSERT_TRUE(unknown->OpenFile((folder / "unknown.aac").string()));
  ASSERT_TRUE(unknown->Start());
  ASSERT_TRUE(wait_until([&] { return queries > 0; }));
  ASSERT_TRUE(test::drain(thread_id::kMp4));  // The tick that asked has ended.
  EXPECT_EQ(stop_code.load(), -1);
  unknown->Stop();
  full->Stop();
}

// A write that fails, here at the file size limit, ends the recording as a full disk does, and
// leaves no frame cut in half at the end of the file.
TEST(AudioRecord, AFailedWriteEndsTheRecordingAtAWholeFrame) {
  TempFolder folder;
  const std::string path = (folder / "call.aac").string();
  std::vector<int> stop_codes;
  MultiAudioRecord::Handler handler;
  handler.on_stop_needed = [&](int code) { stop_codes.push_back(code); };
  // No thread runs the ticks; the test gives them.
  auto record = std::make_shared<MultiAudioRecord>(
      handler, [](const std::filesystem::path&) { return std::optional<double>(1000); },
      /*tick_thread=*/-1);
  ASSERT_TRUE(record->OpenFile(path));
  record->Start();

  rlimit original;
  getrlimit(RLIMIT_FSIZE, &original);
  const auto handler_before = std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limited{3001, original.rlim_max};
  setrlimit(RLIMIT_FSIZE, &limited);
  Tone tone(440, 48000, 8000);
  const int64_t start_ms = 1'000'000;
  for (int64_t now = start_ms; now < start_ms + 5000; now += MultiAudioRecord::kChunkMs) {
    record->PushData(1, tone.next_ms(MultiAudioRecord::kChunkMs), 48000);
    record->OnTick(now);
  }
  const auto result = record->Stop();
  setrlimit(RLIMIT_FSIZE, &original);
  std::signal(SIGXFSZ, handler_before);

  EXPECT_EQ(stop_codes, std::vector<int>{PLAX_RECORD_DISK_FULL});
  const std::string file = read_file(path);
  size_t at = 0;
  int frames = 0;
  // Each ADTS frame names its own length, header included.
  while (at + 7 <= file.size()) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(file[at + i]); };
    ASSERT_EQ(byte(0), 0xFF) << "frame " << frames;
    at += (byte(3) & 3) << 11 | byte(4) << 3 | byte(5) >> 5;
    ++frames;
  }
  EXPECT_GT(frames, 2);
  EXPECT_EQ(at, file.size()) << "the last frame is whole";
  ASSERT_TRUE(result);
  EXPECT_LT(result->duration_ms, 5000 / 2) << "only what the file holds";
}

TEST(AudioRecord, RecorderOfTheCallReportsStartAndCloseOnce) {
  CallThreads threads;
  TempFolder folder;
  std::mutex mutex;
  std::vector<std::string> events_seen;
  CallEvents events;
  events.on_audio_record_start = [&](const std::string& file, int64_t) {
    std::lock_guard lock(mutex);
    events_seen.push_back("start " + file);
  };
  events.on_audio_record_close = [&](const std::string&, int64_t duration_ms, int code) {
    std::lock_guard lock(mutex);
    events_seen.push_back("close " + std::to_string(code) + (duration_ms > 0 ? " timed" : ""));
  };
  CallRecorder recorder(events, [](uint64_t) { return std::string(); });
  const std::string path = (folder / "a.aac").string();
  EXPECT_EQ(recorder.StartAudio((folder / "missing" / "a.aac").string()),
            PLAX_RECORD_CANNOT_CREATE);
  EXPECT_EQ(recorder.StartAudio(path), PLAX_RECORD_STARTED);
  EXPECT_EQ(recorder.StartAudio(path), PLAX_RECORD_ALREADY_RUNNING);
  Tone tone(440, 16000, 8000);
  for (int i = 0; i < 40; ++i) {
    recorder.PushRecordAudio(0, tone.next_ms(10), 16000, false);
    recorder.PushMixedAudio(tone.next_ms(10), 16000);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::atomic<int> answered = 0;
  EXPECT_TRUE(recorder.StopAudio(PLAX_RECORD_CLOSED,
                                 [&](int, const std::string&, int64_t) { ++answered; }));
  EXPECT_FALSE(recorder.StopAudio(PLAX_RECORD_CLOSED));
  ASSERT_TRUE(wait_until([&] { return answered == 1; }));
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(mutex);
    return events_seen.size() == 2;
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(events_seen[0], "start " + path);
  EXPECT_EQ(events_seen[1], "close 0 timed");
}

}  // namespace
}  // namespace plax::test
