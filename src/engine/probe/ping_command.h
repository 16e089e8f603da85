#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"

namespace plax {

// Runs the system's ping (iputils, found on PATH) without a shell and in the C locale.
class PingCommand {
 public:
  using LineHandler = std::function<void(std::string_view line)>;

  PingCommand();

  // Blocks until ping has ended and is reaped, and returns all that it printed. `on_line` sees each
  // line as it comes. Nothing when ping cannot start, may not open its socket, or is cancelled.
  std::optional<std::string> run(const std::vector<std::string>& options, const std::string& ip,
                                 const LineHandler& on_line = nullptr);

  // From any thread: ends the run under way, and every later one.
  void cancel();

 private:
  std::optional<std::string> read_output(const File& pipe, const LineHandler& on_line);

  const File cancelled_;  // An eventfd.
};

}  // namespace plax
