// The figures of a scenario's run, and their median and worst over several runs. Each figure says
// which way it is bad, so that the worst of the runs is the one an engineer would worry about.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace plax_bench {

// Which way a figure is bad: a share intact is bad when low, a delay or a count of freezes when
// high. A figure without a value ("none": the call never got there) is as bad as it gets.
enum class Bad { kLow, kHigh };

struct Figure {
  std::string name;
  std::optional<double> value;
  Bad bad = Bad::kHigh;
  int decimals = 1;
};

// Collects the figures of one run, in the order given; with `echo` set, it also prints each as a
// `name value` line as soon as it is known, so that a long scenario shows its figures as it goes.
class FigureSheet {
 public:
  explicit FigureSheet(bool echo) : echo_(echo) {}

  void add(const std::string& name, std::optional<double> value, Bad bad, int decimals = 1);
  const std::vector<Figure>& figures() const { return figures_; }

 private:
  bool echo_;
  std::vector<Figure> figures_;
};

// The middle and the worst value of one figure over the runs that gave it. Of an even number of
// runs the median is the worse of the two middle values.
struct Spread {
  std::optional<double> median;
  std::optional<double> worst;
};
Spread spread(const std::vector<std::optional<double>>& values, Bad bad);

// For each figure, in the order of its first appearance: its median under its own name and its
// worst as `NAME_worst`, as `name value` lines. A figure that a run lacks counts as `none` there.
std::vector<Figure> summarise(const std::vector<std::vector<Figure>>& runs);

// One `name value` line, `none` for a figure without a value.
void print_figure(const Figure& figure, std::FILE* to = stdout);

}  // namespace plax_bench
