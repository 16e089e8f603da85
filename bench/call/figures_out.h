// Prints the figures, one `name value` line each, as soon as they are known.
#pragma once

#include <cstdio>
#include <optional>

namespace plax_bench {

inline void print_figure(const char* name, std::optional<double> value, int decimals = 1) {
  if (value) {
    std::printf("%s %.*f\n", name, decimals, *value);
  } else {
    std::printf("%s none\n", name);
  }
  std::fflush(stdout);
}

}  // namespace plax_bench
