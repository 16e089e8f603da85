// Audio from one client to another, judged by what comes out.
#include <gmock/gmock.h>

#include <atomic>
#include <map>
#include <random>
#include <thread>

#include "engine/audio/qal_voip_client.h"
#include "support/media/test_voice.h"
#include "support/simulated_clock.h"

namespace plax {
namespace {

using namespace test;

// Drives voice calls in steps of 10 ms: a talker's client encodes a known signal, the packets pass
// through a simulated network, and a listener's client is pulled for sound at the same pace. The
// tests compare that sound with what was said, by melody, pitch or loudness, so they hold for
// codecs that change the samples. A talker must join the listener before its packets arrive, and
// its own time has to move in step with the simulated clock. The last test instead runs one client
// on real threads, feeding it its own packets.
struct Stream {
  const char* name;
  AudioCodecType codec;
  int frame_ms;
  int input_hz;
  int output_hz;
};

constexpr Stream kOpus20{"Opus20", AudioCodecType::kOpus, 20, 48000, 48000};
constexpr Stream kStreams[] = {
    kOpus20,
    {"Opus60", AudioCodecType::kOpus, 60, 48000, 48000},
    {"G711", AudioCodecType::kG711, 20, 8000, 8000},
    {"G722", AudioCodecType::kG722, 60, 16000, 16000},
    {"G722From8Khz", AudioCodecType::kG722, 20, 8000, 16000},
};

// A member who talks into `listener`, over a network with a delay per packet.
struct Talker {
  static constexpr int kLost = -1;

  Talker(uint64_t uid, Stream stream, Pcm voice, QALVoipClient& listener)
      : uid(uid), stream(stream), voice(std::move(voice)), listener(listener) {
    client.sender().OnSetAudioCodecType(stream.codec);
    client.sender().OnSetAudioQualityMode(AudioQualityMode::kAdaptive);
    client.sender().OnSetAudioEncodeLength(stream.frame_ms);
    listener.OnMemberJoin(uid);
  }

  // Speaks, delivers and plays 10 ms.
  void step() {
    // Samples per channel in 10 ms. The voice repeats by the modulo below, so its length must be a
    // whole number of blocks or the last one would run past its end: 1000 ms at 48000 Hz is 48000
    // samples, and time 1000 starts again at 0.
    const size_t block = stream.input_hz / 100;
    client.PushAudioFrame(
        {.channels = channels,
         .sample_rate_hz = static_cast<uint32_t>(stream.input_hz),
         .length_ms = 10,
         .timestamp_ms = time_ms},
        PcmView(voice).subspan(time_ms / 10 * block * channels % voice.size(), block * channels),
        [&](ByteView packet) {
          // The delay is asked for once per packet. A lost packet still uses up its id, so the
          // listener sees a gap in the numbering.
          if (const int delay = delay_ms(); delay != kLost)
            in_flight.emplace(time_ms + delay, std::pair(next_id, to_bytes(packet)));
          ++next_id;
        });
    // Ordered by arrival time, and packets due at the same time keep the order in which they were
    // sent. Without a delay, a packet is delivered in the step that sent it.
    while (!in_flight.empty() && in_flight.begin()->first <= time_ms) {
      const auto [id, packet] = in_flight.extract(in_flight.begin()).mapped();
      listener.OnAudioRecv(uid, {.packet = packet, .packet_id = id, .frame_delay_hint = hint});
    }
    // Room for 10 ms of 48000 Hz stereo, 480 * 2 samples. The pull sets the format, which tells
    // how many of them count as heard.
    Pcm pulled(960);
    // A failure leaves this step alone, before time_ms advances; run() still goes on to its next
    // step.
    ASSERT_TRUE(listener.GetAudioRecData(uid, pulled, 10, format, true));
    heard.insert(heard.end(), pulled.begin(),
                 pulled.begin() + format.sample_rate_hz / 100 * format.channels);
    time_ms += 10;
  }

  uint64_t uid;
  Stream stream;
  Pcm voice;
  QALVoipClient& listener;
  QALVoipClient client{false, JitterType::kWebrtc};
  uint32_t channels = 1;
  uint32_t next_id = 1;
  int hint = 0;
  std::function<int()> delay_ms = [] { return 0; };
  int time_ms = 0;
  // Keyed by the time_ms at which the packet arrives; the value is its id and bytes.
  std::multimap<int, std::pair<uint32_t, Bytes>> in_flight;
  AudioFrameInfo format;
  Pcm heard;
};

class Call {
 protected:
  // Returns what was heard meanwhile.
  Pcm run(Talker& talker, int duration_ms) {
    talker.heard.clear();
    for (int ms = 0; ms < duration_ms; ms += 10) {
      talker.step();
      clock.advance_ms(10);
    }
    return talker.heard;
  }

  // The share of the next seconds in which the talker's melody is heard, at its level and no more
  // than 400 ms late.
  double recognisable_share(Talker& talker, int seconds) {
    // Judges the last 20 ms of every 100 ms, searching for them in the latest 400 ms of speech. At
    // least 400 ms must have been spoken by the first check, and the sound must be mono.
    constexpr int kPieceMs = 20, kEveryMs = 100, kMaxDelayMs = 400;
    const int rate = talker.stream.output_hz;
    // Built from time 0 at the output rate, so that time_ms indexes it directly even if the input
    // rate differs. The talker's voice must be the same melody and long enough not to repeat
    // before the end.
    const Pcm melody = melody_signal(rate, talker.time_ms + 1000 * seconds);
    int recognised = 0;
    for (int ms = 0; ms < 1000 * seconds; ms += kEveryMs) {
      const Pcm heard = run(talker, kEveryMs);
      const PcmView piece = PcmView(heard).last(kPieceMs * rate / 1000);
      // Follows run(), which has moved time_ms on. At 600 ms and 48000 Hz this takes the first
      // 28800 samples and keeps the last 19200, the speech from 200 to 600 ms.
      const PcmView said =
          PcmView(melody).first(talker.time_ms * rate / 1000).last(kMaxDelayMs * rate / 1000);
      recognised += rms(piece) > 0.5 * rms(said) && best_match(piece, said) > 0.9;
    }
    // Two seconds give 20 pieces of 0.05 each, so a share of 1 means that not one piece failed.
    return recognised * kEveryMs / (1000.0 * seconds);
  }

  SimulatedClock clock;
};

class EveryStream : public Call, public testing::TestWithParam<std::tuple<Stream, JitterType>> {
 protected:
  const Stream stream = std::get<Stream>(GetParam());
  // Declared before the talker, whose constructor joins it.
  QALVoipClient listener{true, std::get<JitterType>(GetParam())};
  Talker talker{7, stream, melody_signal(stream.input_hz, 12000), listener};
};
INSTANTIATE_TEST_SUITE_P(Call, EveryStream,
                         testing::Combine(testing::ValuesIn(kStreams),
                                          testing::Values(JitterType::kWebrtc, JitterType::kPjsip)),
                         [](const auto& info) {
                           return std::get<Stream>(info.param).name +
                                  std::string(std::get<JitterType>(info.param) == JitterType::kPjsip
                                                  ? "Frames"
                                                  : "Adaptive");
                         });

TEST_P(EveryStream, IsHeardAcrossPacketId65536) {
  // Places the crossing 1500 ms into the call, inside the two seconds measured after the first 500
  // ms. With 20 ms frames the ids start at 65461, with 60 ms frames at 65511.
  talker.next_id = 65536 - 1500 / stream.frame_ms;
  run(talker, 500);
  EXPECT_EQ(recognisable_share(talker, 2), 1);
  EXPECT_EQ(talker.format.sample_rate_hz, static_cast<uint32_t>(stream.output_hz));
  if (std::get<JitterType>(GetParam()) == JitterType::kWebrtc) {
    // The talker's ids are not cut to 16 bits, so the sequence reported must also count on beyond
    // 65535.
    EXPECT_NEAR(listener.GetLastDecodedSequence(7), talker.next_id, 3);
    EXPECT_NEAR(listener.GetLastDecodedTimeTag(7), talker.time_ms, 150);
  }
}

TEST_P(EveryStream, GoesOnThroughLossAndReordering) {
  // The fixed seed repeats the same losses and delays on every run.
  std::mt19937 random(3);
  talker.delay_ms = [&] {
    if (random() % 10 == 0) return Talker::kLost;
    // One frame plus 10 ms lets the next packet overtake: with 20 ms frames, one sent at 100
    // arrives at 130, its successor at 120.
    return random() % 8 == 0 ? stream.frame_ms + 10 : 0;
  };
  run(talker, 4000);
  EXPECT_GE(recognisable_share(talker, 6), 0.8);
}

TEST_P(EveryStream, GoesOnThroughChangesOfFrameLength) {
  // Swaps 20 and 60 ms, then returns to the first length, so both directions are covered.
  for (const int frame_ms : {80 - stream.frame_ms, stream.frame_ms}) {
    run(talker, 500);
    talker.client.sender().OnSetAudioEncodeLength(frame_ms);
    run(talker, 400);
    EXPECT_EQ(recognisable_share(talker, 1), 1) << frame_ms;
  }
}

class EveryJitterType : public Call, public testing::TestWithParam<JitterType> {
 protected:
  QALVoipClient listener{true, GetParam()};
};
INSTANTIATE_TEST_SUITE_P(Call, EveryJitterType,
                         testing::Values(JitterType::kWebrtc, JitterType::kPjsip));

TEST_P(EveryJitterType, MembersStayApart) {
  Talker low(1, kOpus20, voiced_signal(130, 48000, 1000), listener);
  // This uid equals the other one in its low 32 bits, so members would be mixed up if uids were
  // cut to that width.
  Talker high(uint64_t{1} << 32 | 1, kStreams[2], voiced_signal(310, 8000, 1000), listener);
  for (int ms = 0; ms < 1000; ms += 10) {
    low.step();
    high.step();
  }
  EXPECT_NEAR(strongest_pitch_hz(PcmView(low.heard).last(9600), 48000), 130, 1);
  EXPECT_NEAR(strongest_pitch_hz(PcmView(high.heard).last(1600), 8000), 310, 1);
  // The other member's pitch must be nearly absent, which the strongest pitch alone would not
  // show.
  EXPECT_LT(amplitude_at(PcmView(low.heard).last(9600), 310, 48000), 200);
}

TEST_P(EveryJitterType, LongStereoFramesKeepTheirChannels) {
  Pcm stereo;
  for (const int16_t sample : voiced_signal(200, 48000, 1000))
    stereo.insert(stereo.end(), {sample, 0});
  Talker talker(1, kStreams[1], stereo, listener);
  talker.channels = 2;
  talker.client.sender().SetAudioBitrate(64);
  run(talker, 600);
  const Pcm heard = run(talker, 200);
  ASSERT_EQ(talker.format.channels, 2u);
  Pcm side[2];
  // Each pull adds whole left and right pairs, so even positions are the left channel.
  for (size_t i = 0; i < heard.size(); ++i) side[i % 2].push_back(heard[i]);
  EXPECT_GT(amplitude_at(side[0], 200, 48000), 6000);
  EXPECT_LT(amplitude_at(side[1], 200, 48000), 1000);
}

TEST_P(EveryJitterType, FollowsTheEncodeRateOfCongestionControl) {
  Talker talker(1, kOpus20, melody_signal(48000, 5000), listener);
  run(talker, 500);
  for (const auto& [encode_hz, heard_hz] :
       {std::pair{16000, 48000}, {8000, 8000}, {48000, 48000}}) {
    talker.client.sender().SetAudioSampleRate(encode_hz);
    // recognisable_share() takes its rate from here, so this must follow the rate that is expected
    // to be heard.
    talker.stream.output_hz = heard_hz;
    run(talker, 300);
    ASSERT_EQ(talker.format.sample_rate_hz, static_cast<uint32_t>(heard_hz));
    EXPECT_EQ(recognisable_share(talker, 1), 1) << encode_hz;
  }
}

TEST_P(EveryJitterType, ResumesAfterTheSenderWasMuted) {
  Talker talker(1, kOpus20, melody_signal(48000, 6000), listener);
  run(talker, 500);
  talker.client.SetSendMute(true);
  // Lets buffered speech run out before silence is measured. The talker's time goes on while
  // muted, which keeps the melody aligned for the check after unmuting.
  run(talker, 2000);
  EXPECT_EQ(rms(run(talker, 500)), 0);
  EXPECT_EQ(listener.GetAudioStatInfo(1)->audio_level, 0);
  talker.client.SetSendMute(false);
  run(talker, 400);
  EXPECT_EQ(recognisable_share(talker, 1), 1);
}

class AdaptiveCall : public Call, public testing::Test {};

TEST_F(AdaptiveCall, LeavesTimeForRepairs) {
  QALVoipClient listener(true, JitterType::kWebrtc);
  Talker talker(1, kStreams[2], voiced_signal(200, 8000, 1000), listener);
  const auto settled = [&] {
    run(talker, 8000);
    // The result is dropped; the figures returned are read 1000 ms after this call, once the call
    // has had 8 seconds to adapt.
    listener.GetAudioStatInfo(1);
    run(talker, 1000);
    return listener.GetAudioStatInfo(1)->network;
  };
  EXPECT_EQ(settled().preferred_buffer_ms, 20);
  // Packets still arrive without delay, so the larger buffer expected next comes from the hint
  // alone.
  talker.hint = 7;
  EXPECT_EQ(settled().preferred_buffer_ms, 100);
  listener.SetExtraDelay(1, 130);
  const auto network = settled();
  EXPECT_EQ(network.preferred_buffer_ms, 200);
  EXPECT_NEAR(network.average_delay_ms, 180, 50);
  // 1000 ms / 20 ms frames.
  EXPECT_EQ(network.packets_per_second, 50);
  EXPECT_EQ(network.expand_rate, 0);
}

// For the thread sanitizer. The rate changes make the receiver replace its jitter buffer.
TEST(ConcurrentCall, PushReceivePullAndSettingsMayRunAtOnce) {
  for (const JitterType type : {JitterType::kWebrtc, JitterType::kPjsip}) {
    QALVoipClient client(true, type);
    client.sender().OnSetAudioQualityMode(AudioQualityMode::kAdaptive);
    std::mutex wire_mutex;
    std::vector<Bytes> wire;
    std::atomic<int> sent = 0, accepted = 0, audible = 0;
    const auto join = [&] {
      client.OnMemberJoin(1);
      client.SetReceiveCallback(1, [&](const AcceptedAudio& audio) {
        // Calls back into the client from its own callback, which would hang if the client held a
        // non-recursive lock that both need.
        client.GetLastDecodedSequence(audio.uid);
        ++accepted;
      });
    };
    join();
    const auto repeat = [&](auto work) {
      return std::jthread([&, work]() mutable {
        // Runs until both counts are reached, with no time limit. The threads are declared after
        // the state they use, so they are joined before it is destroyed.
        while (accepted < 150 || audible < 20) {
          work();
          std::this_thread::yield();
        }
      });
    };

    const Pcm voice = voiced_signal(200, 48000, 20);
    const auto pusher = repeat([&] {
      client.PushAudioFrame({.sample_rate_hz = 48000, .length_ms = 20}, voice,
                            [&](ByteView packet) {
                              // Changes a setting from inside the push, between 20 and 29.
                              client.sender().SetAudioBitrate(20 + ++sent % 10);
                              std::lock_guard lock(wire_mutex);
                              wire.push_back(to_bytes(packet));
                            });
    });
    const auto receiver = repeat([&, id = 0u]() mutable {
      std::unique_lock lock(wire_mutex);
      const std::vector<Bytes> arrived = std::exchange(wire, {});
      // Released before the packets are handed over, so the pusher can go on and no client call
      // runs under this lock.
      lock.unlock();
      for (const Bytes& packet : arrived) {
        // Joins again and replaces the callback at every 70th packet, while the other threads use
        // the member.
        if (++id % 70 == 0) join();
        client.OnAudioRecv(1, {.packet = packet, .packet_id = id});
      }
    });
    const auto puller = repeat([&] {
      Pcm block(960);
      AudioFrameInfo format;
      client.GetAudioRecData(1, block, 10, format, true);
      audible += rms(block) > 100;
    });
    const auto controller = repeat([&] {
      // The periods of 20 and 30 packets differ, so the first 60 packets span all four pairs of
      // rate and length: 48000 with 20, 8000 with 20, 8000 with 60, 48000 with 60.
      client.sender().SetAudioSampleRate(sent / 20 % 2 ? 8000 : 48000);
      client.sender().SetAudioPackLength(sent / 30 % 2 ? 60 : 20);
      client.SetExtraDelay(1, sent % 2);
      client.GetAudioStatInfo(1);
    });
  }
}

}  // namespace
}  // namespace plax
