// The scenarios of plax-bench. Each runs one or more calls and prints its figures as `name value`
// lines; it returns false when a call could not be made, and then prints no figures of it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace plax_bench {

struct BenchSettings {
  std::filesystem::path programs;  // where plax-bench-member is
  bool brief = false;              // a few seconds each, to see that the scenario works
  bool keep = false;               // keep the members' logs
  std::filesystem::path plot;      // where the squeeze scenario draws its plot, if set
};

struct Scenario {
  std::string name;
  std::string summary;
  std::function<bool(const BenchSettings&)> run;
};

const std::vector<Scenario>& scenarios();

}  // namespace plax_bench
