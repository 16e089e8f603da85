// The scenarios of plax-bench. Each runs one or more calls and adds their figures to a sheet; it
// returns false when a call could not be made, and then gives no figures of it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "figure_sheet.h"

namespace plax_bench {

struct BenchSettings {
  std::filesystem::path programs;  // where plax-bench-member is
  bool brief = false;              // a few seconds each, to see that the scenario works
  bool keep = false;               // keep the members' logs
  std::filesystem::path plot;      // where the squeeze scenario draws its plot, if set (of each
                                   // run in turn, so that the last one stays)
};

struct Scenario {
  std::string name;
  std::string summary;
  // Adds the figures of one run to the sheet.
  std::function<bool(const BenchSettings&, FigureSheet&)> run;
};

const std::vector<Scenario>& scenarios();

}  // namespace plax_bench
