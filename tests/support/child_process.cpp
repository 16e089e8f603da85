/*
 * Starts a program with fork and exec, feeds it through a socket and appends both its output
 * streams to one file, which can be read while it runs. wait() reaps the child and stores its exit
 * code; from then on the signalling code leaves the pid alone, since the system may have given it
 * to another process. run() joins these steps for a program that needs no input.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <system_error>

namespace plax::test {
namespace {

void add_inherited(std::vector<std::string>& environment) {
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view inherited = *entry;
    // The name keeps its '=', so an own "PATH=" entry does not hide an inherited "PATH_EXTRA=".
    const std::string_view name = inherited.substr(0, inherited.find('=') + 1);
    const auto overrides = [&](const std::string& own) { return own.starts_with(name); };
    if (std::ranges::none_of(environment, overrides)) environment.emplace_back(inherited);
  }
}

std::vector<char*> null_terminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

int checked(int result, const char* call) {
  if (result < 0) throw std::system_error(errno, std::generic_category(), call);
  return result;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> command, std::vector<std::string> environment) {
  add_inherited(environment);
  // Both arrays are built before the fork, because a child forked from a threaded process must not
  // allocate before exec.
  const std::vector<char*> argv = null_terminated(command);
  const std::vector<char*> envp = null_terminated(environment);
  const int output = checked(
      open((folder_ / "output").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600), "open");
  // A socket, since writing to it after the child has gone need not raise SIGPIPE.
  int input[2];
  checked(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input), "socketpair");

  pid_ = checked(fork(), "fork");
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Parent and child both set the group, so it exists whichever runs first; the destructor kills
    // by group.
    setpgid(0, 0);
    dup2(input[0], STDIN_FILENO);
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
    execvpe(argv[0], argv.data(), envp.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent.
    _exit(127);
  }
  setpgid(pid_, pid_);
  close(output);
  close(input[0]);
  input_ = input[1];
}

ChildProcess::~ChildProcess() {
  close_input();
  if (exit_code_) return;
  kill(-pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

void ChildProcess::send_signal(int signal_number) {
  if (!exit_code_) kill(pid_, signal_number);
}

void ChildProcess::write_input(std::string_view text) {
  send(input_, text.data(), text.size(), MSG_NOSIGNAL);
}

void ChildProcess::close_input() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  int status = 0;
  if (!exit_code_ && wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) {
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return exit_code_;
}

std::string ChildProcess::output() const {
  return read_file(folder_ / "output");
}

RunResult run(std::vector<std::string> command, std::vector<std::string> environment) {
  ChildProcess child(std::move(command), std::move(environment));
  // A program that reads its input sees the end at once instead of waiting.
  child.close_input();
  const int exit_code = child.wait(2 * kPatience).value_or(-1);
  return {exit_code, child.output()};
}

}  // namespace plax::test
