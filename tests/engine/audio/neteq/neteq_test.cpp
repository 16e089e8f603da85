// The whole jitter buffer, judged by what it plays.
#include <gmock/gmock.h>

#include <random>

#include "playout.h"

namespace plax::neteq {
namespace {

using namespace test;

// Whole periods in a second, so that the looped source has no seam; no whole number of samples.
constexpr int kPitchHz = 173;

// Runs each test at four sample rates. The members are initialised in the order they are declared,
// and the later ones use rate and voice.
class EveryRate : public testing::TestWithParam<int> {
 protected:
  // Turns milliseconds into samples of a mono signal. The view does not own them, so the signal
  // must outlive it.
  SampleView part(const PLAX_AudioVector& signal, int from_ms, int length_ms) const {
    return SampleView(signal).subspan(from_ms * rate / 1000, length_ms * rate / 1000);
  }

  const int rate = GetParam();
  const PLAX_NetEq::Config config{.sample_rate_hz = rate, .frame_ms = 20};
  const PLAX_AudioVector voice = voiced_signal(kPitchHz, rate, 1000);
  // One and a half times the steepest step of the clean voice; a click at a badly made join would
  // exceed it.
  const int smooth_step = largest_step(voice) * 3 / 2;
};
INSTANTIATE_TEST_SUITE_P(NetEq, EveryRate, testing::Values(8000, 16000, 32000, 48000));

// The noise never repeats itself, so a single sample that was stretched, concealed or shifted
// would break the comparison.
TEST_P(EveryRate, CleanStreamComesOutSampleForSample) {
  for (const auto& [frame_ms, channels] : {std::pair{10, 1}, {20, 1}, {20, 2}, {60, 2}}) {
    SCOPED_TRACE(testing::Message() << frame_ms << " ms, channels " << channels);
    Playout playout({.sample_rate_hz = rate, .channels = channels, .frame_ms = frame_ms},
                    white_noise(3 * rate * channels, 20000));
    // Sequence number and timestamp both wrap on the way.
    playout.first_id = UINT32_MAX - 20;
    const PLAX_AudioVector played = playout.run(3000);

    // Playout starts with silence of 5 samples per 8 kHz of rate, for example 30 per channel at 48
    // kHz.
    PLAX_AudioVector expected(5 * rate / 8000 * channels);
    append(expected, playout.source);
    expected.resize(played.size());
    EXPECT_TRUE(played == expected);
    EXPECT_EQ(playout.neteq.LifetimeStatistics().concealed_samples, 0);
  }
}

// Packet 50 starts at 1000 ms, where the looped voice starts anew. What is played from 1010 ms can
// therefore be matched against the first 50 ms of the voice. Each lost packet counts as rate / 50
// samples, 20 ms.
TEST_P(EveryRate, ConcealmentKeepsPitchAndJoinsWithoutClick) {
  for (const uint32_t lost : {1, 2, 4}) {
    SCOPED_TRACE(lost);
    Playout playout(config, voice);
    playout.delay_ms = [&](uint32_t i) { return i >= 50 && i < 50 + lost ? Playout::kLost : 0; };
    const PLAX_AudioVector played = playout.run(1500);

    EXPECT_GT(best_match(part(played, 1010, 30), part(voice, 0, 50)), 0.97);
    EXPECT_GT(rms(part(played, 1010, 20)), 0.8 * rms(voice));
    EXPECT_LT(largest_step(played), smooth_step);
    EXPECT_NEAR(rms(part(played, 1200, 300)), rms(voice), 100);
    EXPECT_EQ(playout.neteq.operation_counts().merge_count, 1);
    EXPECT_EQ(playout.neteq.TotalLostSamples(), lost * rate / 50);
  }
}

// Packets 50 to 149 are lost, so the second run covers just the gap from 1000 to 3000 ms. The
// pitch must still be heard in its first 150 ms, each 40 ms must be quieter than the last, and the
// final half second must be exactly zero.
TEST_P(EveryRate, LongGapFadesOutAndBackIn) {
  Playout playout(config, voice);
  playout.delay_ms = [](uint32_t i) { return i >= 50 && i < 150 ? Playout::kLost : 0; };
  playout.run(1000);
  const PLAX_AudioVector gap = playout.run(2000);
  EXPECT_EQ(playout.last_block.type, OutputType::PlcToCng);
  EXPECT_NEAR(strongest_pitch_hz(part(gap, 0, 150), rate), kPitchHz, 4);
  for (int ms = 0; ms < 200; ms += 40)
    EXPECT_LT(rms(part(gap, ms + 40, 40)), rms(part(gap, ms, 40)));
  EXPECT_EQ(rms(part(gap, 1500, 500)), 0);

  const PLAX_AudioVector after = playout.run(500);
  // The voice has to return from near silence, since a jump to full level would click.
  EXPECT_LT(rms(part(after, 0, 5)), 0.2 * rms(voice));
  EXPECT_LT(largest_step(after), smooth_step);
  EXPECT_NEAR(rms(part(after, 200, 300)), rms(voice), 100);
}

// Raising the minimum delay forces the buffer to slow down, and dropping it to 0 forces it to
// hurry. No expansion may be counted, so the added delay comes from stretching and not from
// concealment.
TEST_P(EveryRate, TimeStretchingKeepsPitch) {
  Playout playout(config, voice);
  playout.run(1000);
  ASSERT_TRUE(playout.neteq.SetMinimumDelay(300));
  const PLAX_AudioVector slowed = playout.run(10000);
  EXPECT_GT(playout.neteq.CurrentDelayMs(), 200);

  ASSERT_TRUE(playout.neteq.SetMinimumDelay(0));
  const PLAX_AudioVector hurried = playout.run(10000);
  EXPECT_LT(playout.neteq.CurrentDelayMs(), 70);
  EXPECT_EQ(playout.neteq.operation_counts().expand_count, 0);

  for (const PLAX_AudioVector* played : {&slowed, &hurried}) {
    EXPECT_LT(largest_step(*played), smooth_step);
    // Checked in pieces of 50 ms, because a short slip in pitch would vanish in an average over
    // ten seconds.
    for (int ms = 0; ms < 10000; ms += 50)
      ASSERT_GT(amplitude_at(part(*played, ms, 50), kPitchHz, rate), 7000) << ms;
  }
}

TEST(NetEq, DelayGrowsUnderJitterAndShrinksAfterwards) {
  Playout playout({.frame_ms = 20}, voiced_signal(kPitchHz, 16000, 1000));
  // Averages 500 pulls of 10 ms, so each call also moves playout on by five seconds.
  const auto mean_delay_ms = [&] {
    int sum = 0;
    for (int i = 0; i < 500; ++i) {
      playout.run(10);
      sum += playout.mouth_to_ear_ms();
    }
    return sum / 500;
  };
  EXPECT_LT(mean_delay_ms(), 20);

  std::mt19937 random(1);
  // Each packet is late by 0 to 100 ms; the fixed seed makes the run repeatable.
  playout.delay_ms = [&](uint32_t) { return random() % 101; };
  playout.run(30000);
  // Reading the statistics starts a new interval, so the expand rate below covers only the five
  // seconds measured next, not the time spent adapting.
  playout.neteq.NetworkStatistics();
  EXPECT_NEAR(mean_delay_ms(), 120, 30);
  EXPECT_GE(playout.neteq.TargetDelay(), 80);
  EXPECT_LT(playout.neteq.NetworkStatistics().expand_rate, kUnityQ14 / 50);

  playout.delay_ms = [](uint32_t) { return 0; };
  playout.run(120000);
  EXPECT_EQ(playout.neteq.TargetDelay(), 20);
  // Acceleration leaves up to three packets in hand.
  EXPECT_LT(mean_delay_ms(), 80);
}

// Half a per cent over ten minutes adds up to 3 seconds. A buffer that did not correct for it
// would pass the 100 ms limit or run dry long before the end.
TEST(NetEq, FollowsADriftingClockForTenMinutes) {
  for (const double speed : {1.005, 0.995}) {
    SCOPED_TRACE(speed);
    Playout playout({.sample_rate_hz = 8000, .frame_ms = 20}, voiced_signal(kPitchHz, 8000, 1000));
    playout.sender_speed = speed;
    playout.run(100);
    for (int ms = 0; ms < 600000; ms += 20) {
      ASSERT_GT(rms(playout.run(20)), 0.75 * rms(playout.source)) << ms;
      ASSERT_LT(playout.neteq.CurrentDelayMs(), 100) << ms;
    }
    const LifetimeStats stats = playout.neteq.LifetimeStatistics();
    // With one packet in hand, a slow sender's missing half per cent can only be concealed.
    EXPECT_LE(stats.concealed_samples, speed < 1 ? stats.total_samples_received / 150 : 0);
    EXPECT_EQ(playout.neteq.TotalDiscardedPackets(), 0);
    EXPECT_EQ(playout.neteq.TotalLostSamples(), 0);
  }
}

// Packets stop after 2 seconds and the level is taken 10 seconds into the gap, when the fade of
// the speech is long over. Only kOn keeps noise near the original level; the other two end in
// exact silence.
TEST(NetEq, LongConcealmentEndsInTheBackgroundNoiseModeAskedFor) {
  const auto level_in_gap = [](BackgroundNoiseMode mode) {
    Playout playout({.sample_rate_hz = 32000, .frame_ms = 20, .background_noise_mode = mode},
                    white_noise(32000, 300));
    playout.delay_ms = [](uint32_t i) { return i < 100 ? 0 : Playout::kLost; };
    playout.run(12000);
    return rms(playout.run(500)) / rms(playout.source);
  };
  EXPECT_NEAR(level_in_gap(BackgroundNoiseMode::kOn), 1, 0.3);
  EXPECT_EQ(level_in_gap(BackgroundNoiseMode::kFade), 0);
  EXPECT_EQ(level_in_gap(BackgroundNoiseMode::kOff), 0);
}

// Packet 10 holds samples 800 to 879. Fax mode plays zeros there and repetition plays the 80
// samples before. The exact match of all that follows shows that neither mode moves the stream in
// time.
TEST(NetEq, FaxModesFillGapsAndKeepTime) {
  for (const auto mode : {PlayoutMode::kFax, PlayoutMode::kRepetition}) {
    Playout playout({.sample_rate_hz = 8000, .frame_ms = 10, .playout_mode = mode},
                    white_noise(8000, 9000));
    // Packet 11 is there in time to show that 10 is lost.
    playout.delay_ms = [](uint32_t i) { return i == 10 ? Playout::kLost : i == 0 ? 10 : 0; };
    playout.run(10);
    const PLAX_AudioVector played = playout.run(500);

    PLAX_AudioVector expected = playout.source;
    for (size_t i = 800; i < 880; ++i)
      expected[i] = mode == PlayoutMode::kFax ? 0 : expected[i - 80];
    expected.insert(expected.begin(), 5, 0);
    expected.resize(played.size());
    EXPECT_TRUE(played == expected);
  }
}

// The constructor falls back to adaptive, while a refused SetPlayoutMode() leaves the mode set
// before it.
TEST(NetEq, UnknownPlayoutModeIsRefused) {
  const auto unknown = static_cast<PlayoutMode>(4);
  Playout playout({.frame_ms = 20, .playout_mode = unknown}, white_noise(16000, 9000));
  EXPECT_EQ(playout.neteq.playout_mode(), PlayoutMode::kAdaptive);
  EXPECT_TRUE(playout.neteq.SetPlayoutMode(PlayoutMode::kFax));
  EXPECT_FALSE(playout.neteq.SetPlayoutMode(unknown));
  EXPECT_EQ(playout.neteq.playout_mode(), PlayoutMode::kFax);
  EXPECT_GT(rms(playout.run(100)), 4000);
}

TEST(NetEq, ReportsWhatIsBeingPlayed) {
  Playout playout({.frame_ms = 20}, white_noise(16000, 9000));
  EXPECT_FALSE(playout.neteq.GetPlayoutTimestamp());
  EXPECT_FALSE(playout.neteq.DecodedPacketInfo());
  playout.first_id = 7'000'000;
  playout.run(200);
  // 200 ms hold ten packets, 7,000,000 to 7,000,009.
  EXPECT_EQ(playout.neteq.LastDecodedSequenceNumber(), 7'000'009u);
  EXPECT_EQ(playout.neteq.LastDecodedTimeTag(), 1009u);
  // The end of the last packet less the 10 samples at 16 kHz by which playout lags. The product is
  // above INT32_MAX, so it needs the unsigned literal.
  EXPECT_EQ(playout.neteq.GetPlayoutTimestamp(), 7'000'010u * 320 - 10);
  playout.neteq.FlushBuffers();
  EXPECT_FALSE(playout.neteq.GetPlayoutTimestamp());
}

TEST(NetEq, AnotherSourceTakesOverAtOnce) {
  Playout playout({.frame_ms = 20}, white_noise(16000, 9000));
  playout.run(200);
  const PLAX_AudioVector steady(320, 1234);
  ASSERT_TRUE(playout.neteq.InsertPacket({.timestamp = 50, .ssrc = 9}, Playout::bytes(steady)));
  // The join may fall in the first 10 ms, so its samples are not checked; the next 10 ms must be
  // the new source alone.
  playout.pull();
  EXPECT_THAT(playout.pull(), testing::Each(1234));
}

TEST(NetEq, FailuresHaveTheirCodes) {
  Playout playout({.sample_rate_hz = 8000, .frame_ms = 20}, {});
  PLAX_NetEq& neteq = playout.neteq;
  EXPECT_FALSE(neteq.InsertPacket({}, {}));
  EXPECT_EQ(neteq.LastError(), Error::kInvalidPointer);

  PLAX_AudioVector block(80);
  // Flushes first, so that the packet of the previous case cannot affect this one. All of them use
  // timestamp 0.
  const auto play = [&](size_t payload_bytes, size_t room) {
    neteq.FlushBuffers();
    EXPECT_TRUE(neteq.InsertPacket({}, Bytes(payload_bytes, 7)));
    EXPECT_FALSE(neteq.GetAudio(Samples(block).first(room), playout.last_block));
    return neteq.LastError();
  };
  // Samples are 16 bits and a block is 80 of them. One byte is half a sample, 6000 bytes are 375
  // ms, 4 bytes cannot fill a block, and 79 samples of room cannot take one.
  EXPECT_EQ(play(1, 80), Error::kDecodeFailed);
  EXPECT_EQ(play(6000, 80), Error::kDecodedTooMuch);
  EXPECT_EQ(play(4, 80), Error::kOutputShort);
  EXPECT_EQ(play(320, 79), Error::kOutputShort);
  EXPECT_THAT(block, testing::Each(0));
}

// Speech is missing from 200 to 1200 ms, and one comfort noise packet has to cover all of it. Its
// single byte, 40, is the level: 32768 / 100 = 328, times the root of 3/4 gives 284, within the
// range allowed below.
TEST(NetEq, PlaysComfortNoiseUntilSpeechReturns) {
  Playout playout({.frame_ms = 20}, voiced_signal(kPitchHz, 16000, 1000));
  playout.neteq.decoder_database().RegisterPayload(98, CodecType::kCng16Khz);
  playout.delay_ms = [](uint32_t i) { return i >= 10 && i < 60 ? Playout::kLost : 0; };
  playout.run(200);
  playout.neteq.InsertPacket({.payload_type = 98, .packet_id = 11, .timestamp = 11 * 320},
                             Bytes{40});
  playout.run(200);
  // 40 dB below full scale, less the quarter that the decoder takes off the energy.
  EXPECT_NEAR(rms(playout.run(800)), 275, 40);
  EXPECT_EQ(playout.last_block.type, OutputType::Cng);
  EXPECT_GT(rms(playout.run(200)), 6000);
  EXPECT_EQ(playout.last_block.type, OutputType::Normal);
}

// The event starts at 220 ms and lasts 2400 samples, 150 ms, so the 100 ms recorded from 220 ms
// lie inside it. Digit 5 is 770 Hz plus 1336 Hz, the upper tone 3 dB stronger.
TEST(NetEq, PlaysDtmfOverSpeechAndInGaps) {
  for (const bool speech : {true, false}) {
    Playout playout({.channels = 2, .frame_ms = 20}, PLAX_AudioVector(32000, 100));
    playout.delay_ms = [&](uint32_t i) { return speech || i < 10 ? 0 : Playout::kLost; };
    playout.run(200);
    playout.neteq.dtmf_buffer().InsertEvent(
        {.timestamp = 11 * 320, .event_no = 5, .volume = 6, .duration = 2400, .end_bit = true});
    playout.run(20);
    const PLAX_AudioVector tone = playout.run(100);
    PLAX_AudioVector right;
    // Samples are interleaved; the second channel shows that the tone is not left to the first.
    for (size_t i = 1; i < tone.size(); i += 2) right.push_back(tone[i]);
    EXPECT_NEAR(amplitude_at(right, 1336, 16000), 8090, 250);
    EXPECT_NEAR(amplitude_at(right, 770, 16000), 5720, 250);
    playout.run(1500);
    // The speech is a constant 100, so a level under 101 means that the tone has ended.
    EXPECT_LT(rms(playout.run(100)), 101);
  }
}

// Mostly for the sanitizers.
TEST_P(EveryRate, SurvivesHostilePackets) {
  std::mt19937 random(rate);
  const auto one_in = [&](unsigned n) { return random() % n == 0; };
  // Joins the extremes: full-scale noise, a full-scale square wave, a constant minimum and
  // silence. The voice at the end also keeps every cut in range: at 8 kHz a cut ends by byte
  // 55,998 + 13,999 = 69,997 of 72,000.
  PLAX_AudioVector sound = white_noise(8000, 32767);
  for (int i = 0; i < 8000; ++i) sound.push_back(i / 90 % 2 ? INT16_MAX : INT16_MIN);
  sound.resize(22000, INT16_MIN);
  sound.resize(28000, 0);
  append(sound, voice);

  for (int round = 0; round < 16; ++round) {
    // The round number picks the setup. Playout modes 0 and 3 take the first twelve rounds, 1 and
    // 2 the last four.
    const PLAX_NetEq::Config hostile{
        .sample_rate_hz = rate,
        .channels = 1 + round % 2,
        .frame_ms = std::array{10, 20, 30, 60}[round / 2 % 4],
        .background_noise_mode = static_cast<BackgroundNoiseMode>(round % 3),
        .playout_mode = static_cast<PlayoutMode>(round < 12 ? round % 2 * 3 : 1 + round % 2)};
    Playout playout(hostile, voiced_signal(kPitchHz, rate, 1200));
    PLAX_NetEqImpl& neteq = playout.neteq;
    neteq.decoder_database().RegisterPayload(1, CodecType::kCng48Khz);
    const uint32_t frame = rate / 1000 * hostile.frame_ms;
    PacketHeader header;
    // Holds 10 ms of stereo, the larger of the two layouts.
    PLAX_AudioVector block(rate / 50);
    for (int step = 0; step < 1500; ++step) {
      // Phases of 250 pulls alternate between a thin supply, 0.2 packets per pull on average, and
      // bursts averaging one.
      while (one_in(step / 250 % 2 ? 2 : 6)) {
        // Mostly the next packet, otherwise a step of -3 to 3, which wraps as unsigned. The
        // timestamp uses the same step unless it jumps at random or by half its range, where
        // before and after cannot be told apart.
        const uint32_t advance = one_in(8) ? random() % 7 - 3 : 1;
        header.packet_id += one_in(200) ? random() : advance;
        header.timestamp += one_in(150) ? random() : one_in(150) ? 1u << 31 : advance * frame;
        header.ssrc += one_in(60);
        // Type 1 is registered as comfort noise above, so about one packet in 100 has its audio
        // bytes read as noise parameters.
        header.payload_type = one_in(100);
        const size_t length =
            one_in(4) ? random() % (one_in(2) ? 8 : 14000) : 2 * frame * hostile.channels;
        neteq.InsertPacket(header, Playout::bytes(sound).subspan(random() % 28000 * 2, length));
      }
      if (one_in(100)) neteq.SetMinimumDelay(random() % 400);
      if (one_in(300)) neteq.dtmf_buffer().InsertEvent({header.timestamp, 1, 0, 900, one_in(2)});
      if (one_in(100)) neteq.NetworkStatistics();
      // The result is ignored because failure is allowed here; only the clean stream after the
      // flush is judged.
      neteq.GetAudio(block, playout.last_block);
    }

    // A new stream plays as if nothing had happened.
    neteq.FlushBuffers();
    playout.run(300);
    EXPECT_GT(rms(playout.run(300)), 5000) << round;
  }
}

}  // namespace
}  // namespace plax::neteq
