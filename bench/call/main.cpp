// plax-bench: measures calls end to end. It runs the stand-in service in this process and each
// member as a process of its own on the public API (plax-bench-member), and prints one `name value`
// line per figure.
//
//   plax-bench [--brief] [--keep] [--plot FILE] [SCENARIO...]     all scenarios when none is named
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "scenarios.h"

namespace {

void usage() {
  std::fputs(
      "plax-bench [--brief] [--keep] [--plot FILE] [SCENARIO...]\n\n"
      "  --brief      a few seconds each: to see that the scenarios work, not to measure\n"
      "  --keep       keep the members' logs, and say where\n"
      "  --plot FILE  draw the squeeze run as SVG\n\nScenarios:\n",
      stdout);
  for (const auto& scenario : plax_bench::scenarios()) {
    std::printf("  %-18s %s\n", scenario.name.c_str(), scenario.summary.c_str());
  }
}

std::filesystem::path own_folder() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
}

}  // namespace

int main(int argc, char** argv) {
  plax_bench::BenchSettings settings{.programs = own_folder()};
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--brief") {
      settings.brief = true;
    } else if (argument == "--keep") {
      settings.keep = true;
    } else if (argument == "--plot" && i + 1 < argc) {
      settings.plot = argv[++i];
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
    try {
      if (!scenario->run(settings)) {
        std::printf("failed %s\n", scenario->name.c_str());
        ++failed;
      }
    } catch (const std::exception& error) {
      std::printf("failed %s: %s\n", scenario->name.c_str(), error.what());
      ++failed;
    }
  }
  return failed == 0 ? 0 : 1;
}
