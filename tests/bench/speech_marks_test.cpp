// The marked speech signal, and the judge of which blocks came out of a receiver intact, on paths
// whose damage is known.
#include "speech_marks.h"

#include <gmock/gmock.h>

#include <functional>
#include <random>

#include "call_figures.h"
#include "engine/audio/neteq/time_stretch.h"
#include "media/codec/audio/opus_decoder.h"
#include "media/codec/audio/opus_encoder.h"
#include "playout.h"

namespace plax_bench {
namespace {

using Samples = std::vector<int16_t>;
using testing::ElementsAreArray;
constexpr int kBlocks = 100;
constexpr int64_t kBlockUs = 20'000;
constexpr int64_t kPathDelayUs = 60'000;
constexpr int kPeriod = kPitchPeriodSamples;

Samples signal(int blocks) {
  Samples all;
  for (int n = 0; n < blocks; ++n) {
    const Samples block = MarkedBlock(uint32_t(n));
    all.insert(all.end(), block.begin(), block.end());
  }
  return all;
}

Samples block_of(const Samples& all, int n) {
  return Samples(all.begin() + n * kMarkBlockSamples, all.begin() + (n + 1) * kMarkBlockSamples);
}

// What came out of a path, judged as the benchmark does: block n was pushed at n x 20 ms, and the
// output comes out of the callback 10 ms at a time from kPathDelayUs on.
struct Judged {
  std::map<int64_t, int64_t> intact;  // block: when heard
  double percent;                     // of the blocks but the first and the last ten
  std::vector<int64_t> missing() const {
    std::vector<int64_t> blocks;
    for (int64_t n = 1; n < counted; ++n) {
      if (!intact.contains(n)) blocks.push_back(n);
    }
    return blocks;
  }
  int64_t counted;
};

Judged judge(const Samples& output) {
  const int blocks = int(output.size()) / kMarkBlockSamples;
  MemberRecord sender, receiver;
  for (int n = 0; n < blocks; ++n) sender.pushed_audio_us[n] = n * kBlockUs;
  constexpr size_t kCallback = kMarkBlockSamples / 2;
  int64_t handed_us = kPathDelayUs;
  MarkListener listener([&](int mark) { receiver.marks.emplace_back(handed_us, mark); });
  for (size_t at = 0; at < output.size(); at += kCallback) {
    const size_t count = std::min(kCallback, output.size() - at);
    handed_us = kPathDelayUs + int64_t(at + count) * 1'000'000 / kMarkRateHz;
    listener.Add(output.data() + at, count);
  }
  // The last blocks may still be on their way.
  const int counted = blocks - 10;
  const Window window{kBlockUs, counted * kBlockUs};
  return {intact_blocks(sender, receiver), audio_intact_percent(sender, receiver, window), counted};
}

// A path that changes the signal.
using Path = std::function<Samples(const Samples&)>;

Samples cut(const Samples& all, size_t from, size_t to) {
  Samples out(all.begin(), all.begin() + long(from));
  out.insert(out.end(), all.begin() + long(to), all.end());
  return out;
}

Samples replace_block(const Samples& all, int n, const Samples& with) {
  Samples out = all;
  std::copy(with.begin(), with.end(), out.begin() + n * kMarkBlockSamples);
  return out;
}

// The jitter buffer's stretch: a pitch period taken out at `at`, the one before fading into the one
// after; or one repeated, fading into its copy.
Samples remove_period(const Samples& all, size_t at) {
  Samples out(all.begin(), all.begin() + long(at - kPeriod));
  for (int i = 0; i < kPeriod; ++i) {
    const double rising = double(i + 1) / (kPeriod + 1);
    out.push_back(int16_t((1 - rising) * all[at - kPeriod + i] + rising * all[at + i]));
  }
  out.insert(out.end(), all.begin() + long(at + kPeriod), all.end());
  return out;
}

Samples repeat_period(const Samples& all, size_t at) {
  Samples out(all.begin(), all.begin() + long(at));
  for (int i = 0; i < kPeriod; ++i) {
    const double rising = double(i + 1) / (kPeriod + 1);
    out.push_back(int16_t((1 - rising) * all[at + i] + rising * all[at - kPeriod + i]));
  }
  out.insert(out.end(), all.begin() + long(at), all.end());
  return out;
}

size_t into(int block, double ms) {
  return size_t(block * kMarkBlockSamples + ms * kMarkRateHz / 1000);
}

TEST(AudioJudge, CleanSignalThroughAnIdealPathIsWhollyIntact) {
  const Samples clean = signal(kBlocks);
  const Judged judged = judge(clean);
  EXPECT_EQ(judged.percent, 100);
  // Each block is heard in the callback that hands over its end.
  for (const auto& [block, heard_us] : judged.intact)
    EXPECT_EQ(heard_us - block * kBlockUs, kPathDelayUs + kBlockUs) << block;
}

TEST(AudioJudge, StretchedBlocksStayIntact) {
  const struct {
    const char* name;
    Path path;
  } cases[] = {
      {"a period out of a block's start", [](auto& s) { return remove_period(s, into(30, 5)); }},
      {"of its middle", [](auto& s) { return remove_period(s, into(30, 12.5)); }},
      {"across its end", [](auto& s) { return remove_period(s, into(31, 2.5)); }},
      {"a period repeated at its start", [](auto& s) { return repeat_period(s, into(30, 5)); }},
      {"at its end", [](auto& s) { return repeat_period(s, into(30, 20)); }},
      {"a period out of every block, or one repeated",
       [](const Samples& s) {
         Samples out = s;
         for (int n = 80; n > 10; --n)
           out = n % 2 ? remove_period(out, into(n, 7.5 + n % 4 * 2.5))
                       : repeat_period(out, into(n, 10));
         return out;
       }},
      {"quieter, as a mix may make it",
       [](const Samples& s) {
         Samples out = s;
         for (int16_t& sample : out) sample = int16_t(sample / 4);
         return out;
       }},
  };
  const Samples clean = signal(kBlocks);
  for (const auto& [name, path] : cases) {
    SCOPED_TRACE(name);
    const Judged judged = judge(path(clean));
    EXPECT_THAT(judged.missing(), testing::IsEmpty());
    EXPECT_EQ(judged.percent, 100);
  }
}

TEST(AudioJudge, LostConcealedAndMisorderedBlocksAreNotIntact) {
  const Samples clean = signal(kBlocks);
  const auto noise = [](double amplitude) {
    std::mt19937 random(7);
    std::normal_distribution<double> value(0, amplitude);
    Samples samples(kMarkBlockSamples);
    for (int16_t& sample : samples) sample = int16_t(std::clamp(value(random), -32000.0, 32000.0));
    return samples;
  };
  // What concealment makes of a lost block: the last periods before it repeated, fading.
  const auto repeated_past = [&](int n, double fade) {
    Samples samples(kMarkBlockSamples);
    const size_t last = size_t(n * kMarkBlockSamples - kPeriod);
    for (int i = 0; i < kMarkBlockSamples; ++i)
      samples[size_t(i)] =
          int16_t(clean[last + size_t(i % kPeriod)] * (1 - fade * i / kMarkBlockSamples));
    return samples;
  };
  const auto with_noise = [&](int n, double amplitude) {
    Samples samples = block_of(clean, n);
    const Samples hiss = noise(amplitude);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(samples[i] + hiss[i]);
    return samples;
  };
  const auto swapped = [&](int a, int b) {
    Samples out = replace_block(clean, a, block_of(clean, b));
    return replace_block(out, b, block_of(clean, a));
  };
  const struct {
    const char* name;
    Samples output;
    std::vector<int64_t> damaged;
  } cases[] = {
      {"one block dropped", cut(clean, into(40, 0), into(41, 0)), {40}},
      {"two dropped", cut(clean, into(40, 0), into(42, 0)), {40, 41}},
      {"replaced by noise at its level", replace_block(clean, 40, noise(4000)), {40}},
      {"by quiet noise", replace_block(clean, 40, noise(300)), {40}},
      {"by silence", replace_block(clean, 40, Samples(kMarkBlockSamples)), {40}},
      {"by the last period repeated", replace_block(clean, 40, repeated_past(40, 0)), {40}},
      {"fading, with noise",
       [&] {
         Samples concealed = repeated_past(40, 0.5);
         const Samples hiss = noise(600);
         for (size_t i = 0; i < concealed.size(); ++i)
           concealed[i] = int16_t(concealed[i] + hiss[i]);
         return replace_block(clean, 40, concealed);
       }(),
       {40}},
      {"buried in noise as loud", replace_block(clean, 40, with_noise(40, 4500)), {40}},
      {"blended with the block before",
       [&] {
         Samples blend = block_of(clean, 40);
         for (size_t i = 0; i < blend.size(); ++i)
           blend[i] = int16_t((blend[i] + clean[size_t(39 * kMarkBlockSamples) + i]) / 2);
         return replace_block(clean, 40, blend);
       }(),
       {40}},
      {"swapped with the next", swapped(40, 41), {40, 41}},
      // The one between stands between two blocks out of turn.
      {"swapped with one further on", swapped(40, 42), {40, 41, 42}},
      {"played twice", replace_block(clean, 41, block_of(clean, 40)), {41}},
  };
  for (const auto& [name, output, damaged] : cases) {
    SCOPED_TRACE(name);
    const Judged judged = judge(output);
    EXPECT_THAT(judged.missing(), ElementsAreArray(damaged));
    EXPECT_DOUBLE_EQ(judged.percent, 100.0 * (judged.counted - 1 - double(damaged.size())) /
                                         double(judged.counted - 1));
  }
}

// Through the jitter buffer itself, which stretches and conceals as in a call.
TEST(AudioJudge, JitterBufferStretchesTheSignalAndTheJudgeFindsWhatItLost) {
  using plax::neteq::Playout;
  // Whole syllables and whole rounds of marks, so that the looped source has no seam.
  const Samples source = signal(1600);
  {
    Playout playout({.sample_rate_hz = kMarkRateHz, .frame_ms = 20}, source);
    Samples played = playout.run(2000);
    ASSERT_TRUE(playout.neteq.SetMinimumDelay(300));
    plax::test::append(played, playout.run(8000));
    EXPECT_GT(playout.neteq.CurrentDelayMs(), 200);
    ASSERT_TRUE(playout.neteq.SetMinimumDelay(0));
    plax::test::append(played, playout.run(8000));
    EXPECT_LT(playout.neteq.CurrentDelayMs(), 80);
    EXPECT_EQ(playout.neteq.operation_counts().expand_count, 0);
    // Hurrying from 300 ms down takes a period out of every 10 ms for a while: two out of one
    // block leave too little of it.
    EXPECT_LE(judge(played).missing().size(), 2u);
  }
  {
    Playout playout({.sample_rate_hz = kMarkRateHz, .frame_ms = 20}, source);
    std::mt19937 random(3);
    std::set<int64_t> lost;
    playout.delay_ms = [&](uint32_t index) {
      if (random() % 10 == 0 && lost.insert(index).second) return Playout::kLost;
      return double(random() % 60);
    };
    const Judged judged = judge(playout.run(12000));
    ASSERT_GT(lost.size(), 40u);
    EXPECT_GT(playout.neteq.operation_counts().merge_count, 40);
    const auto missing = judged.missing();
    const std::set<int64_t> counted_lost(lost.begin(), lost.lower_bound(judged.counted));
    for (const int64_t block : counted_lost) EXPECT_FALSE(judged.intact.contains(block)) << block;
    // The first block after a gap is blended into the concealment at its start, and kept.
    EXPECT_LE(missing.size(), counted_lost.size() + 3);
  }
}

// The rate and in-band FEC of a call's Opus encoder.
Samples coded(const Samples& input, int bitrate_bps) {
  plax::OpusEncoder encoder;
  plax::OpusDecoder decoder;
  EXPECT_TRUE(encoder.Init(kMarkRateHz, true, 1));
  EXPECT_TRUE(decoder.Init(kMarkRateHz, 1));
  encoder.SetBitrate(bitrate_bps);
  Samples output;
  std::vector<uint8_t> packet(4000);
  Samples pcm(kMarkBlockSamples);
  for (size_t at = 0; at + kMarkBlockSamples <= input.size(); at += kMarkBlockSamples) {
    const int size = encoder.Encode(std::span(input).subspan(at, kMarkBlockSamples), packet);
    EXPECT_GT(size, 0);
    const auto decoded = decoder.Decode(plax::ByteView(packet.data(), size_t(size)), pcm);
    output.insert(output.end(), pcm.begin(), pcm.begin() + long(decoded.samples));
  }
  return output;
}

TEST(AudioJudge, CodedSignalIsHeardAndCanBeStretched) {
  using namespace plax::neteq;
  const Format format{kMarkRateHz};
  const PLAX_BackgroundNoise noise(format, BackgroundNoiseMode::kOff);
  const PLAX_Accelerate accelerate(format, noise);
  const PLAX_PreemptiveExpand expand(format, noise);
  for (const int bitrate_bps : {30000, 48000}) {
    SCOPED_TRACE(bitrate_bps);
    const Samples output = coded(signal(300), bitrate_bps);
    EXPECT_EQ(judge(output).percent, 100);
    // The jitter buffer asks, every 10 ms, whether 30 ms from there may be stretched.
    int tried = 0, shortened = 0, lengthened = 0;
    for (size_t at = 0; at + accelerate.required_length() <= output.size(); at += format.block()) {
      const auto piece = std::span(output).subspan(at, accelerate.required_length());
      PLAX_AudioMultiVector shorter(1), longer(1);
      shorter.PushBackInterleaved(piece);
      longer.PushBackInterleaved(piece);
      ++tried;
      shortened += accelerate.Process(shorter) == PLAX_TimeStretch::Result::kSuccess;
      lengthened += expand.Process(longer, 0) == PLAX_TimeStretch::Result::kSuccess;
    }
    EXPECT_GT(shortened, tried * 9 / 10);
    EXPECT_GT(lengthened, tried * 9 / 10);
  }
}

}  // namespace
}  // namespace plax_bench
