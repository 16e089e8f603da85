/*
 * Collects named figures and condenses several runs into a median and a worst value for each. A
 * FigureSheet holds one run's figures; summarise lines up the sheets of all runs by name and hands
 * each figure's values to spread, which ranks them by its Bad direction.
 */
#include "figure_sheet.h"

#include <algorithm>

namespace plax_bench {

void FigureSheet::add(const std::string& name, std::optional<double> value, Bad bad, int decimals) {
  figures_.push_back({name, value, bad, decimals});
  if (echo_) print_figure(figures_.back());
}

Spread spread(const std::vector<std::optional<double>>& values, Bad bad) {
  if (values.empty()) return {};
  // From the best to the worst; none last.
  std::vector<std::optional<double>> ordered = values;
  // Missing values compare as equal to each other and worse than any number, which keeps the
  // ordering consistent for the sort. For delays 30, none, 10, 20 the order is 10, 20, 30, none,
  // so the median is 30 and the worst is none.
  std::stable_sort(ordered.begin(), ordered.end(), [bad](const auto& a, const auto& b) {
    if (!a || !b) return a.has_value() && !b.has_value();
    return bad == Bad::kLow ? *a > *b : *a < *b;
  });
  return {ordered[ordered.size() / 2], ordered.back()};
}

std::vector<Figure> summarise(const std::vector<std::vector<Figure>>& runs) {
  std::vector<Figure> names;
  for (const auto& run : runs) {
    for (const Figure& figure : run) {
      const auto known = std::find_if(names.begin(), names.end(),
                                      [&](const Figure& f) { return f.name == figure.name; });
      if (known == names.end()) names.push_back(figure);
    }
  }
  std::vector<Figure> summary;
  for (const Figure& named : names) {
    std::vector<std::optional<double>> values;
    for (const auto& run : runs) {
      const auto found = std::find_if(run.begin(), run.end(),
                                      [&](const Figure& f) { return f.name == named.name; });
      // Each run adds one entry, so a run without the figure still pulls the median towards the
      // worse end.
      values.push_back(found == run.end() ? std::nullopt : found->value);
    }
    const Spread middle_and_worst = spread(values, named.bad);
    summary.push_back({named.name, middle_and_worst.median, named.bad, named.decimals});
    summary.push_back({named.name + "_worst", middle_and_worst.worst, named.bad, named.decimals});
  }
  return summary;
}

void print_figure(const Figure& figure, std::FILE* to) {
  if (figure.value) {
    std::fprintf(to, "%s %.*f\n", figure.name.c_str(), figure.decimals, *figure.value);
  } else {
    std::fprintf(to, "%s none\n", figure.name.c_str());
  }
  std::fflush(to);
}

}  // namespace plax_bench
