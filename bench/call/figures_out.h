// Prints the figures, one `name value` line each, as soon as they are known.
#pragma once

#include <cstdio>
#include <optional>

namespace plax_bench {

inline void print_figure(const char* name, std::optional<double> value) {
  if (value) {
    std::printf("%s %.1f\n", name, *value);
  } else {
    std::printf("%s none\n", name);
  }
  std::fflush(stdout);
}

}  // namespace plax_bench
