// The median and worst of several runs: the worst must lie in each figure's bad direction, and a
// run that never got there counts as the worst.
#include "figure_sheet.h"

#include <gmock/gmock.h>

namespace plax_bench {
namespace {

using Values = std::vector<std::optional<double>>;
// Marks a run, median or worst without a figure; as an empty optional it equals no number, not
// even 0.
constexpr std::nullopt_t none = std::nullopt;

// A missing value ranks beyond any number on the bad side: {16.5, none, 4} with high as bad ranks
// as 4, 16.5, none, so the median is 16.5 and the worst none. An even count takes the worse of the
// two middle values, not their mean: 1 to 4 gives 3 when high is bad and 2 when low is.
TEST(FigureSpread, MedianAndWorstFollowTheBadDirection) {
  const struct {
    const char* name;
    Values values;
    Bad bad;
    std::optional<double> median, worst;
  } cases[] = {
      {"a share intact", {88, 100, 81, 95, 90}, Bad::kLow, 90, 81},
      {"a delay", {548, 590, 560, 555, 571}, Bad::kHigh, 560, 590},
      {"one run", {3}, Bad::kHigh, 3, 3},
      {"of an even number, the worse middle", {1, 2, 3, 4}, Bad::kHigh, 3, 4},
      {"of an even number, a share", {1, 2, 3, 4}, Bad::kLow, 2, 1},
      {"a run that never adapted is the worst", {16.5, none, 4}, Bad::kHigh, 16.5, none},
      {"and so is one without a share", {none, 97, 99}, Bad::kLow, 97, none},
      {"most runs never adapted", {16.5, none, none}, Bad::kHigh, none, none},
      {"no runs", {}, Bad::kHigh, none, none},
  };
  for (const auto& [name, values, bad, median, worst] : cases) {
    SCOPED_TRACE(name);
    const Spread got = spread(values, bad);
    // Exact equality will do, since the expected numbers are picked from the input, not computed.
    EXPECT_EQ(got.median, median);
    EXPECT_EQ(got.worst, worst);
  }
}

// The freezes are 5, 0 and 1, so their median is 1 and their worst 5.
TEST(FigureSpread, SummaryNamesEachFigureAndItsWorstInTheOrderFirstGiven) {
  const std::vector<std::vector<Figure>> runs = {
      {{"frames_percent", 80, Bad::kLow}, {"freezes", 5, Bad::kHigh, 0}},
      {{"frames_percent", 100, Bad::kLow},
       {"freezes", 0, Bad::kHigh, 0},
       {"adapt_wire_s", 4, Bad::kHigh}},
      {{"frames_percent", 90, Bad::kLow}, {"freezes", 1, Bad::kHigh, 0}},
  };
  std::vector<std::string> lines;
  for (const Figure& figure : summarise(runs)) {
    // A figure given without decimals is expected to carry 1, and each worst the same number as
    // its median.
    lines.push_back(figure.name + " " +
                    (figure.value ? std::to_string(*figure.value) : std::string("none")) + " " +
                    std::to_string(figure.decimals));
  }
  EXPECT_THAT(lines,
              testing::ElementsAre("frames_percent 90.000000 1", "frames_percent_worst 80.000000 1",
                                   "freezes 1.000000 0", "freezes_worst 5.000000 0",
                                   // The runs that lack it count as none: two of three.
                                   "adapt_wire_s none 1", "adapt_wire_s_worst none 1"));
}

}  // namespace
}  // namespace plax_bench
