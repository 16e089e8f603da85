// plax-bench: measures calls end to end. It runs the stand-in service in this process and each
// member as a process of its own on the public API (plax-bench-member), and prints one `name value`
// line per figure.
//
//   plax-bench [--brief] [--keep] [--plot FILE] [--runs N] [SCENARIO...]     all when none is named
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "figure_sheet.h"
#include "scenarios.h"

namespace {

void usage() {
  std::fputs(
      "plax-bench [--brief] [--keep] [--plot FILE] [--runs N] [SCENARIO...]\n\n"
      "  --brief      a few seconds each: to see that the scenarios work, not to measure\n"
      "  --keep       keep the members' logs, and say where\n"
      "  --plot FILE  draw the squeeze run as SVG (the last run's, with --runs)\n"
      "  --runs N     run each scenario N times; print each figure's median under its own name\n"
      "               and its worst as NAME_worst (the lowest of a share intact, the highest of a\n"
      "               delay; none counts as the worst), and each run's figures on stderr\n\n"
      "Scenarios:\n",
      stdout);
  for (const auto& scenario : plax_bench::scenarios()) {
    std::printf("  %-18s %s\n", scenario.name.c_str(), scenario.summary.c_str());
  }
}

std::filesystem::path own_folder() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
}

// Runs the scenario once, or `runs` times and then prints the median and worst of its figures.
// Returns the number of runs that failed.
int measure(const plax_bench::Scenario& scenario, const plax_bench::BenchSettings& settings,
            int runs) {
  std::vector<std::vector<plax_bench::Figure>> sheets;
  int failed = 0;
  for (int run = 1; run <= runs; ++run) {
    if (runs > 1)
      std::fprintf(stderr, "plax-bench: %s, run %d of %d\n", scenario.name.c_str(), run, runs);
    plax_bench::FigureSheet sheet(runs == 1);
    bool good = false;
    try {
      good = scenario.run(settings, sheet);
      if (!good) std::printf("failed %s\n", scenario.name.c_str());
    } catch (const std::exception& error) {
      std::printf("failed %s: %s\n", scenario.name.c_str(), error.what());
    }
    std::fflush(stdout);
    if (!good) {
      ++failed;
      continue;
    }
    if (runs > 1) {
      for (const auto& figure : sheet.figures()) plax_bench::print_figure(figure, stderr);
    }
    sheets.push_back(sheet.figures());
  }
  if (runs > 1 && !sheets.empty()) {
    std::printf("runs %zu\n", sheets.size());
    for (const auto& figure : plax_bench::summarise(sheets)) plax_bench::print_figure(figure);
  }
  return failed;
}

}  // namespace

int main(int argc, char** argv) {
  plax_bench::BenchSettings settings{.programs = own_folder()};
  int runs = 1;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--brief") {
      settings.brief = true;
    } else if (argument == "--keep") {
      settings.keep = true;
    } else if (argument == "--plot" && i + 1 < argc) {
      settings.plot = argv[++i];
    } else if (argument == "--runs" && i + 1 < argc) {
      char* end = nullptr;
      const long count = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || count < 1 || count > 1000) {
        usage();
        return 2;
      }
      runs = int(count);
    } else if (argument == "--help") {
      usage();
      return 0;
    } else if (argument.starts_with("--")) {
      usage();
      return 2;
    } else {
      names.push_back(argument);
    }
  }
  std::vector<const plax_bench::Scenario*> chosen;
  for (const auto& scenario : plax_bench::scenarios()) {
    if (names.empty() || std::find(names.begin(), names.end(), scenario.name) != names.end()) {
      chosen.push_back(&scenario);
    }
  }
  if (chosen.size() < names.size()) {
    usage();
    return 2;
  }
  int failed = 0;
  for (const auto* scenario : chosen) {
    std::printf("scenario %s\n", scenario->name.c_str());
    std::fflush(stdout);
    failed += measure(*scenario, settings, runs);
  }
  return failed == 0 ? 0 : 1;
}
