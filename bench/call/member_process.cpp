/*
 * Starts a program with posix_spawn, polls for its end and reaps it. The constructor fills pid_,
 * wait() turns the status into exit_code_, and the destructor takes an empty exit_code_ to mean
 * that the child has still to be killed and reaped.
 */
#include "member_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

extern char** environ;

namespace plax_bench {

MemberProcess::MemberProcess(const std::vector<std::string>& command,
                             const std::filesystem::path& output) {
  std::vector<char*> arguments;
  for (const std::string& argument : command)
    arguments.push_back(const_cast<char*>(argument.c_str()));
  // posix_spawn finds the end of the arguments by this null. The pointers before it borrow from
  // `command`, which outlives the call.
  arguments.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Has to follow the opening of stdout: stderr then shares that open file and its offset, so
  // neither overwrites the other.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const int error = posix_spawn(&pid_, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // After a throw here the destructor does not run, so kill() never gets a pid_ of -1.
  if (error != 0) throw std::runtime_error("cannot start " + command[0]);
}

MemberProcess::~MemberProcess() {
  // Once exit_code_ is set the child is reaped and its pid may belong to another process, so it
  // must not be signalled.
  if (!exit_code_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::optional<int> MemberProcess::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!exit_code_) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    // Polled before the deadline is looked at, so a limit of zero still notices a child that has
    // ended.
    if (done == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else if (std::chrono::steady_clock::now() >= deadline) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return exit_code_;
}

}  // namespace plax_bench
