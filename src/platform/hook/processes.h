// Finding, ending and starting other programs, for the audio hook.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace plax::hook {

// Whether this is a regular ELF file that we may execute.
bool is_native_executable(const std::filesystem::path& path);

// Kills every other process whose executable has the file name of `path`, wherever it lies.
void TerminateProcessesByExeName(const std::filesystem::path& path);

// A child that runs on when this object goes. It is then reaped when a later one goes.
class Process {
 public:
  Process() = default;
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Without a shell and without arguments, in our environment with one variable set. Only the
  // standard streams are inherited.
  bool start(const std::string& program, const std::string& variable, const std::string& value);
  bool running();

 private:
  pid_t pid_ = 0;
};

}  // namespace plax::hook
