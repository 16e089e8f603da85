// The judge of where pictures went, on streams whose fates are known, and the figures of freezes
// and of what a sender offered over its link.
#include <gmock/gmock.h>

#include <algorithm>

#include "call_figures.h"
#include "link_figures.h"

namespace plax_bench {
namespace {

constexpr int64_t kPictureUs = 40'000;
constexpr int64_t kDelayUs = 100'000;

enum class Fate { kShown, kDamaged, kUnreadable, kLost, kSkipped, kShownTwice };

// A sender that pushed `count` pictures, one every 40 ms, and what came out of the receiver: each
// picture the sender did not skip goes on the wire `lag_us` after its push, and comes out by its
// fate, after its delay.
struct Stream {
  MemberRecord sender;
  std::vector<int64_t> sent_us;
  std::vector<ArrivedPicture> arrived;

  Stream(
      int count, const std::function<Fate(int)>& fate,
      const std::function<int64_t(int)>& delay_us = [](int) { return kDelayUs; },
      int64_t lag_us = 10'000) {
    for (int n = 0; n < count; ++n) {
      const int64_t pushed_us = n * kPictureUs;
      sender.pushed_video_us[n] = pushed_us;
      const Fate what = fate(n);
      if (what == Fate::kSkipped) continue;
      const auto out = [&](int64_t number, bool intact) {
        arrived.push_back({pushed_us + delay_us(n), number, intact, 640, 360});
      };
      sent_us.push_back(pushed_us + lag_us);
      switch (what) {
        case Fate::kShownTwice:
          sent_us.push_back(pushed_us + lag_us + 1);
          out(n, true);
          [[fallthrough]];
        case Fate::kShown:
          out(n, true);
          break;
        case Fate::kDamaged:
          out(n, false);
          break;
        case Fate::kUnreadable:
          out(-1, false);
          break;
        case Fate::kLost:
        case Fate::kSkipped:
          break;
      }
    }
    std::ranges::stable_sort(arrived, {}, &ArrivedPicture::time_us);
  }

  PictureFates fates(Window window) const {
    return picture_fates(sender, arrived, sent_us, window);
  }
};

// Pictures 5 to 94.
constexpr Window kWindow{5 * kPictureUs, 95 * kPictureUs};

TEST(PictureJudge, CountsEachFateOfAKnownStreamExactly) {
  const auto fate = [](int n) {
    if (n == 3 || (n >= 10 && n <= 12) || n == 71 || n == 97) return Fate::kSkipped;
    if (n == 20 || n == 41) return Fate::kLost;
    if (n == 30) return Fate::kDamaged;
    if (n == 40) return Fate::kUnreadable;
    // The same picture sent twice, as when no new one came in time.
    if (n == 70) return Fate::kShownTwice;
    return Fate::kShown;
  };
  // From picture 50 on, 1.2 s behind for ten pictures, then catching up by 30 ms a picture.
  const auto delay_us = [](int n) -> int64_t {
    if (n < 50) return kDelayUs;
    return std::max<int64_t>(kDelayUs, 1'200'000 - 30'000 * std::max(0, n - 59));
  };
  const Stream stream(100, fate, delay_us);
  const PictureFates fates = stream.fates(kWindow);
  EXPECT_EQ(fates.pushed, 90);
  EXPECT_EQ(fates.not_sent, 4);    // 10 to 12, 71
  EXPECT_EQ(fates.incomplete, 2);  // 20, 41
  EXPECT_EQ(fates.damaged, 2);     // 30, 40
  EXPECT_EQ(fates.intact, 82);
  // 50 to 59, and 60 to 65 at 1170 down to 1020 ms.
  EXPECT_EQ(fates.late, 16);
  EXPECT_DOUBLE_EQ(fates.percent(fates.intact), 100.0 * 82 / 90);
}

TEST(PictureJudge, FramesThatCrossTheWindowsEndsAtTheSameLagCancelOut) {
  // Five skipped and five lost in the middle; the sender's frames trail its pushes by up to
  // several pictures (up to the five before the window), the same at both ends.
  const auto fate = [](int n) {
    if (n >= 40 && n < 45) return Fate::kSkipped;
    if (n >= 60 && n < 65) return Fate::kLost;
    return Fate::kShown;
  };
  for (const int64_t lag_us : {0, 39'000, 40'000, 130'000, 190'000}) {
    SCOPED_TRACE(lag_us);
    const PictureFates fates = Stream(
                                   100, fate, [](int) { return kDelayUs; }, lag_us)
                                   .fates(kWindow);
    EXPECT_EQ(fates.pushed, 90);
    EXPECT_EQ(fates.not_sent, 5);
    EXPECT_EQ(fates.incomplete, 5);
    EXPECT_EQ(fates.intact, 80);
  }
}

TEST(PictureJudge, WithoutTheFramesSentAMissingPictureCountsAsIncomplete) {
  const Stream stream(100, [](int n) { return n % 10 == 0 ? Fate::kSkipped : Fate::kShown; });
  const PictureFates fates = picture_fates(stream.sender, stream.arrived, std::nullopt, kWindow);
  EXPECT_EQ(fates.pushed, 90);
  EXPECT_EQ(fates.not_sent, 0);
  EXPECT_EQ(fates.incomplete, 9);
  // And with them, the sender skipped them.
  EXPECT_EQ(stream.fates(kWindow).not_sent, 9);
}

TEST(PictureJudge, TheStreamTakenIsTheOneOfTheSizesThatCameOut) {
  using plax::Command;
  using plax::service::SentFrame;
  const Stream stream(100, [](int) { return Fate::kShown; });
  std::map<Command, std::vector<SentFrame>> streams;
  for (const int64_t time_us : stream.sent_us) {
    streams[Command::kVideoLow].push_back({time_us, 320, 180});
    streams[Command::kVideoHigh].push_back({time_us, 640, 360});
  }
  EXPECT_EQ(stream_taken(streams, stream.arrived, kWindow), &streams[Command::kVideoHigh]);
  EXPECT_EQ(stream_taken({}, stream.arrived, kWindow), nullptr);
}

TEST(PictureJudge, NothingArrivedIsAllIncompleteAndOneLongFreeze) {
  const Stream stream(100, [](int) { return Fate::kLost; });
  const PictureFates fates = stream.fates(kWindow);
  EXPECT_EQ(fates.incomplete, 90);
  EXPECT_EQ(longest_freeze_ms(stream.arrived, kWindow), kWindow.seconds() * 1000);
}

TEST(PictureJudge, LongestFreezeIsTheLongestGapInTheWindowItsEndsIncluded) {
  const struct {
    const char* name;
    std::function<Fate(int)> fate;
    double longest_ms;
  } cases[] = {
      {"a steady stream", [](int) { return Fate::kShown; }, 40},
      {"ten pictures lost", [](int n) { return n >= 30 && n < 40 ? Fate::kLost : Fate::kShown; },
       440},
      // Damaged pictures still move.
      {"ten damaged", [](int n) { return n >= 30 && n < 40 ? Fate::kDamaged : Fate::kShown; }, 40},
      // The last comes out at 3.46 s, 0.34 s before the window's end.
      {"the last ones lost", [](int n) { return n >= 85 ? Fate::kLost : Fate::kShown; }, 340},
  };
  for (const auto& [name, fate, longest_ms] : cases) {
    SCOPED_TRACE(name);
    const Stream stream(100, fate);
    EXPECT_DOUBLE_EQ(longest_freeze_ms(stream.arrived, kWindow), longest_ms);
  }
}

// Samples every 250 ms of a member that offers `kbps(t)` over each quarter second before t.
std::vector<LinkSample> offering(int seconds, const std::function<double(int64_t)>& kbps) {
  std::vector<LinkSample> samples;
  LinkSample sample;
  for (int64_t t = 0; t <= seconds * 1'000'000; t += kSampleIntervalUs) {
    if (t > 0) {
      sample.traffic.up.bytes += uint64_t(kbps(t) * 1000 / 8 / 4);
      sample.traffic.up.datagrams += 100;  // whose heads the link does not count
    }
    sample.time_us = t;
    samples.push_back(sample);
  }
  return samples;
}

TEST(OfferedOverLink, PeakIsTheLargestSecondOverItsSpansLimit) {
  // 400 kbit/s, with a second of 1000 ending at 10.5 s and one of 3000 ending at 4 s.
  const auto samples = offering(20, [](int64_t t) {
    if (t > 3'000'000 && t <= 4'000'000) return 3000.0;
    if (t > 9'500'000 && t <= 10'500'000) return 1000.0;
    return 400.0;
  });
  const struct {
    const char* name;
    std::vector<LimitSpan> spans;
    std::optional<double> peak;
  } cases[] = {
      {"the squeeze's second at twice its limit", {{6'000'000, 15'000'000, 500}}, 2.0},
      {"and the earlier one over a wider limit",
       {{0, 4'000'000, 2000}, {6'000'000, 15'000'000, 500}},
       2.0},
      {"over the same limit", {{0, 4'000'000, 1000}, {6'000'000, 15'000'000, 1000}}, 3.0},
      // Half of the burst's second falls in the span: 700 kbit/s over its last second.
      {"a span that ends in the burst", {{6'000'000, 10'000'000, 500}}, 1.4},
      {"a span shorter than a second", {{6'000'000, 6'500'000, 500}}, std::nullopt},
  };
  for (const auto& [name, spans, peak] : cases) {
    SCOPED_TRACE(name);
    const auto got = peak_offered_share(samples, spans);
    ASSERT_EQ(got.has_value(), peak.has_value());
    if (peak) {
      EXPECT_NEAR(*got, *peak, 1e-9);
    }
  }
}

}  // namespace
}  // namespace plax_bench
