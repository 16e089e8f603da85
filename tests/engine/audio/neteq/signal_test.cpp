// The signal-making components, driven directly.
#include <gmock/gmock.h>

#include "engine/audio/neteq/peak_detection.h"
#include "engine/audio/neteq/synthesizer.h"
#include "support/media/test_voice.h"

namespace plax::neteq {
namespace {

using namespace test;
using Stretch = PLAX_TimeStretch::Result;

PLAX_AudioMultiVector mono(SampleView samples) {
  PLAX_AudioMultiVector audio(1);
  audio.PushBackInterleaved(samples);
  return audio;
}

// The synthesizer with the database and statistics it is built on, which must stay declared ahead
// of it. Audio beyond one block is kept between calls, so a test can hand over 60 ms at once and
// play it out with five further `Normal` calls that bring nothing.
struct Stage {
  explicit Stage(Format format)
      : format(format), synthesizer(format, BackgroundNoiseMode::kOff, database, statistics) {
    database.RegisterPayload(13, CodecType::kCng8Khz);
  }

  PLAX_AudioVector play(Operation operation, SampleView decoded = {}, PacketList packets = {}) {
    const BlockPlan plan{operation, std::move(packets)};
    EXPECT_EQ(synthesizer.run(plan, decoded), Error::kNone);
    PLAX_AudioVector block(format.block() * format.channels);
    synthesizer.read_block(plan, block);
    return block;
  }

  Format format;
  PLAX_DecoderDatabase database;
  PLAX_StatisticsCalculator statistics;
  Synthesizer synthesizer;
};

TEST(PeakDetection, PlacesPeaksBetweenTheCoarseSamples) {
  for (const int rate : {8000, 16000, 32000, 48000}) {
    const Format format{rate};
    for (int offset = -format.fs_mult() + 1; offset < format.fs_mult(); ++offset) {
      // Coarse samples lie 2 * fs_mult fine samples apart. At 48 kHz the multiplier is 6: offset 3
      // gives a vertex of 4.25, and 4.25 * 12 = 51, which is scaled(8) + 3. Offsets stay below
      // half a coarse step, so index 4 remains the highest value.
      const double vertex = 4 + offset / (2.0 * format.fs_mult());
      std::vector<int32_t> values(12);
      for (int i = 3; i <= 5; ++i) values[i] = 9000 - 2000 * (i - vertex) * (i - vertex);
      values[9] = 500;
      const Peak peak = PeakDetection(values, format);
      EXPECT_EQ(peak.position, format.scaled(8) + offset) << rate;
      EXPECT_NEAR(peak.height, 9000, 30);
      // Finding a peak also clears it from `values`, so the same call now returns the smaller one,
      // at index 9.
      EXPECT_EQ(PeakDetection(values, format).position, format.scaled(18));
    }
  }
}

TEST(TimeStretch, ChangesOnlyWhatWillNotBeHeard) {
  const Format format{16000};
  const PLAX_BackgroundNoise noise(format, BackgroundNoiseMode::kOff);
  // A 100 Hz voice at 16 kHz repeats every 160 samples, the length to be cut out or added.
  // `played` counts the leading samples that expansion must not touch; at 241, one more than 15
  // ms, the voice is no longer expanded.
  const struct {
    PLAX_AudioVector input;
    size_t played;
    Stretch accelerated, expanded;
  } cases[] = {
      {voiced_signal(100, 16000, 30), 0, Stretch::kSuccess, Stretch::kSuccess},
      {voiced_signal(100, 16000, 30), 241, Stretch::kSuccess, Stretch::kNoStretch},
      {white_noise(480, 20000), 0, Stretch::kNoStretch, Stretch::kNoStretch},
      {white_noise(480, 100), 460, Stretch::kSuccessLowEnergy, Stretch::kSuccessLowEnergy},
      {voiced_signal(100, 16000, 29), 0, Stretch::kTooShort, Stretch::kTooShort},
  };
  for (const auto& [input, played, accelerated, expanded] : cases) {
    auto shorter = mono(input), longer = mono(input);
    EXPECT_EQ(PLAX_Accelerate(format, noise).Process(shorter), accelerated);
    EXPECT_EQ(PLAX_PreemptiveExpand(format, noise).Process(longer, played), expanded);
    EXPECT_TRUE(std::equal(input.begin(), input.begin() + played, longer[0].begin()));
    if (accelerated == Stretch::kSuccess) {
      EXPECT_NEAR(shorter.Size(), 480 - 160, 2);
    }
    // A low-energy success has no fixed length to check; a refusal must leave the audio as it was.
    if (expanded == Stretch::kSuccess) {
      EXPECT_NEAR(longer.Size(), 480 + 160, 2);
    } else if (expanded != Stretch::kSuccessLowEnergy) {
      EXPECT_EQ(longer[0], input);
    }
  }
}

TEST(Expand, ConcealsEachChannelFromItsOwnPast) {
  Stage stage({16000, 2});
  PLAX_AudioVector stereo;
  // Voice on the left, exact zeros on the right: a leak between the channels would show as a
  // nonzero sample.
  for (const int16_t sample : voiced_signal(200, 16000, 60))
    append(stereo, PLAX_AudioVector{sample, 0});
  stage.play(Operation::Normal, stereo);
  for (int i = 0; i < 5; ++i) stage.play(Operation::Normal);
  PLAX_AudioMultiVector concealed(2);
  concealed.PushBackInterleaved(stage.play(Operation::Expand));
  EXPECT_GT(amplitude_at(concealed[0], 200, 16000), 7500);
  EXPECT_THAT(concealed[1], testing::Each(0));
}

TEST(Expand, ContinuesLoudNoiseAtItsLevel) {
  Stage stage({48000});
  const PLAX_AudioVector noise = white_noise(2880, 20000);
  stage.play(Operation::Normal, noise);
  for (int i = 0; i < 5; ++i) stage.play(Operation::Normal);
  EXPECT_NEAR(rms(stage.play(Operation::Expand)) / rms(noise), 0.75, 0.25);
}

TEST(Normal, FadeInEndsAtTheDecodedAudio) {
  for (const int rate : {8000, 48000}) {
    for (const Operation before : {Operation::Expand, Operation::Rfc3389Cng}) {
      Stage stage({rate});
      stage.play(before, {}, {{{.payload_type = 13}, {90}}});
      const PLAX_AudioVector block =
          stage.play(Operation::Normal, PLAX_AudioVector(rate / 50, 30000));
      // The overlap is skipped, as the earlier sound may still be mixed in there. Dividing by 16
      // forgives small ripples: 29990 and 29985 both count as 1874, whereas 29980 counts as 1873
      // and would be a fall.
      EXPECT_TRUE(std::ranges::is_sorted(SampleView(block).subspan(stage.format.overlap()), {},
                                         [](int sample) { return sample / 16; }));
      EXPECT_LE(std::ranges::max(block), 30000);

      // Fewer samples than the fade is long.
      stage.play(Operation::Normal);
      stage.play(before, {}, {{{.payload_type = 13}, {90}}});
      // `play` itself expects that no error comes back, which is all that is asked here.
      stage.play(Operation::Normal, PLAX_AudioVector(2, 30000));
    }
  }
}

TEST(ComfortNoise, HasTheLevelAndColourOfItsDescriptor) {
  const auto generate = [](const Bytes& descriptor) {
    PLAX_AudioDecoderCng decoder;
    decoder.UpdateSid(descriptor);
    PLAX_AudioVector noise, block(640);
    for (int i = 0; i < 60; ++i) {
      EXPECT_TRUE(decoder.Generate(block, i == 0));
      // Only the second half is measured, after the level has had 30 blocks to settle.
      if (i >= 30) append(noise, block);
    }
    return noise;
  };
  const auto neighbour_correlation = [](SampleView noise) {
    return static_cast<double>(dot_product(noise.subspan(1), noise)) / energy(noise);
  };
  // The first byte is a level in decibels below full scale, so 20 less is ten times the amplitude.
  EXPECT_NEAR(rms(generate({20})) / rms(generate({40})), 10, 0.5);
  EXPECT_LT(rms(generate({120})), 2);
  EXPECT_NEAR(neighbour_correlation(generate({30})), 0, 0.05);

  // The same first reflection coefficient, -0.75: offset by 127, and signed at the full order.
  Bytes full_order(13);
  full_order[0] = 30;
  // -96 / 128 is -0.75, stored here as byte 160; the short form writes it as 127 - 96 = 31.
  full_order[1] = static_cast<uint8_t>(-96);
  const PLAX_AudioVector dull = generate({30, 127 - 96});
  // Exact equality needs the same random sequence on both sides, which is why `generate` starts a
  // new decoder each time.
  EXPECT_EQ(dull, generate(full_order));
  EXPECT_NEAR(neighbour_correlation(dull), 0.75, 0.05);
  EXPECT_NEAR(rms(dull) / rms(generate({30})), 1, 0.1);
}

TEST(ComfortNoise, FailsIntoSilence) {
  using Result = PLAX_ComfortNoise::Result;
  PLAX_DecoderDatabase database;
  PLAX_SyncBuffer sync_buffer({16000});
  PLAX_ComfortNoise noise({16000}, database, sync_buffer);
  PLAX_AudioMultiVector out(1), stereo(2);
  EXPECT_EQ(noise.Generate(160, out), Result::kUnknownPayloadType);

  // A descriptor under a speech payload type goes to the decoder for this rate.
  database.RegisterPayload(98, CodecType::kCng16Khz);
  noise.UpdateParameters({{.payload_type = 0}, {10}});
  EXPECT_EQ(noise.Generate(160, stereo), Result::kMultiChannel);
  EXPECT_EQ(noise.Generate(160, out), Result::kOk);
  EXPECT_GT(rms(out[0]), 1000);
  // A failed call still gives `out` the requested length, with zeros in place of the noise from
  // the call before.
  EXPECT_EQ(noise.Generate(641, out), Result::kInternalError);
  EXPECT_EQ(out[0], PLAX_AudioVector(641));
}

TEST(DtmfToneGenerator, SoundsEachKeysPairOfTones) {
  // Event codes by keypad position: 10 is the star, 11 the hash, 12 to 15 the letters A to D. The
  // column's tone is 3 dB louder than the row's: 1614 / 1141 is about 1.41.
  constexpr unsigned kKeypad[4][4] = {{1, 2, 3, 12}, {4, 5, 6, 13}, {7, 8, 9, 14}, {10, 0, 11, 15}};
  constexpr int kRowHz[] = {697, 770, 852, 941}, kColumnHz[] = {1209, 1336, 1477, 1633};
  PLAX_DtmfToneGenerator generator;
  PLAX_AudioMultiVector out(1);
  for (const int rate : {8000, 16000, 32000, 48000}) {
    for (int key = 0; key < 16; ++key) {
      ASSERT_TRUE(generator.Init(rate, kKeypad[key / 4][key % 4], 20));
      generator.Generate(rate / 10, out);
      EXPECT_NEAR(amplitude_at(out[0], kRowHz[key / 4], rate), 1141, 60) << rate << " " << key;
      EXPECT_NEAR(amplitude_at(out[0], kColumnHz[key % 4], rate), 1614, 60) << rate << " " << key;
    }
  }
  EXPECT_FALSE(generator.Init(8000, 16, 0));
  EXPECT_FALSE(generator.Init(8000, 0, 37));
}

TEST(DtmfBuffer, MergesReportsAndHoldsOpenEvents) {
  PLAX_DtmfBuffer buffer(8000);
  EXPECT_FALSE(buffer.InsertEvent({.volume = 37, .duration = 1}));
  EXPECT_FALSE(buffer.InsertEvent({.duration = 0}));

  // The first event starts at the largest timestamp and the second after the wrap, at 999, so
  // plain comparison would put them in the wrong order.
  const uint32_t start = UINT32_MAX - 100;
  const auto key_at = [&](uint32_t offset) {
    const auto event = buffer.GetEvent(start + offset);
    return event ? static_cast<int>(event->event_no) : -1;
  };
  buffer.InsertEvent({start + 1100, 2, 0, 400, true});
  buffer.InsertEvent({start + 100, 1, 0, 800, false});
  buffer.InsertEvent({start + 100, 1, 0, 160, false});
  EXPECT_EQ(buffer.Length(), 2u);
  // The lookups must run in this order, as finished events are dropped on the way. Event 1 would
  // end at 900 but has no end mark, so it lasts until event 2 starts at 1100. Event 2 ends at 1100
  // + 400 = 1500: the 80-sample block at 1420 reaches that end and is its last, so 1421 finds
  // nothing.
  EXPECT_THAT(
      (std::array{key_at(99), key_at(100), key_at(1100), key_at(1101), key_at(1420), key_at(1421)}),
      testing::ElementsAre(-1, 1, 1, 2, 2, -1));
}

TEST(PostDecodeVad, RestsAfterComfortNoise) {
  PLAX_PostDecodeVad vad;
  vad.Enable();
  vad.Update(PLAX_AudioVector(960), false, 16000);
  EXPECT_FALSE(vad.ActiveSpeech());
  vad.Update(voiced_signal(200, 16000, 20), false, 16000);
  EXPECT_TRUE(vad.ActiveSpeech());

  vad.Update({}, true, 16000);
  // Comfort noise switches detection off, and the 3000th update after it switches it on again.
  for (int block = 0; block < 3000; ++block) {
    ASSERT_FALSE(vad.Running());
    vad.Update({}, false, 16000);
  }
  EXPECT_TRUE(vad.Running());
}

}  // namespace
}  // namespace plax::neteq
