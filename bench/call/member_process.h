// A member program started without a shell, its output sent to a file. It is killed and reaped if
// it is still running when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace plax_bench {

class MemberProcess {
 public:
  MemberProcess(const std::vector<std::string>& command, const std::filesystem::path& output);
  ~MemberProcess();
  MemberProcess(const MemberProcess&) = delete;
  MemberProcess& operator=(const MemberProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The exit code (128 + N after signal N), or nothing if it did not end within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

}  // namespace plax_bench
