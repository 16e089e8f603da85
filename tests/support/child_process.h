#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_folder.h"
#include "support/wait.h"

namespace plax::test {

// A program started without a shell. It is killed and reaped when the object goes, and killed
// when the thread that started it ends.
class ChildProcess {
 public:
  // `environment` holds "NAME=value" entries that are laid over the caller's own.
  explicit ChildProcess(std::vector<std::string> command,
                        std::vector<std::string> environment = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void send_signal(int signal_number);
  void write_input(std::string_view text);
  void close_input();

  // The exit code (128 + N after signal N), or nothing while the program still runs.
  std::optional<int> wait(std::chrono::milliseconds limit = kPatience);

  // Standard output and standard error so far.
  std::string output() const;

 private:
  TempFolder folder_;
  pid_t pid_ = -1;
  int input_ = -1;
  std::optional<int> exit_code_;
};

struct RunResult {
  int exit_code;  // -1 when the program did not end in time
  std::string output;
};

RunResult run(std::vector<std::string> command, std::vector<std::string> environment = {});

}  // namespace plax::test
