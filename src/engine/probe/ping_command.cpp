/*
 * Runs the system's ping as a child process and collects what it prints. run() starts it with a
 * pipe for its output, read_output() passes on complete lines as they arrive, and run() then reaps
 * the child. cancel() wakes the wait through an event descriptor, upon which the child is killed.
 * Nothing is returned when ping could not run, was cancelled or may not open its socket.
 */
#include "engine/probe/ping_command.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace plax {
namespace {

// What ping says when it has neither the capability nor a group that may send ICMP.
constexpr std::string_view kNoSocket = "ping: socket:";

// The child gets none of the host's descriptors, blocked signals or environment.
std::optional<pid_t> spawn(std::vector<std::string> arguments, const File& output) {
  // The pointers lead into `arguments`, which must stay unchanged until the spawn; the list has to
  // end with a null pointer.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // The C locale keeps ping's messages untranslated, which the search for kNoSocket depends on.
  char locale[] = "LC_ALL=C";
  char* const environment[] = {locale, nullptr};

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t no_signals;
  sigemptyset(&no_signals);

  pid_t pid = 0;
  // Each call returns 0 on success, so the first error skips the rest, the spawn included. The
  // file actions run in the child in this order: output must be duplicated to 1 and 2 before
  // everything from 3 up is closed.
  const bool failed =
      posix_spawn_file_actions_adddup2(&files, output.descriptor(), STDOUT_FILENO) ||
      posix_spawn_file_actions_adddup2(&files, output.descriptor(), STDERR_FILENO) ||
      posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0) ||
      posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1) ||
      posix_spawnattr_setsigmask(&attributes, &no_signals) ||
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK) ||
      posix_spawnp(&pid, argv[0], &files, &attributes, argv.data(), environment);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&files);
  return failed ? std::nullopt : std::optional(pid);
}

}  // namespace

PingCommand::PingCommand() : cancelled_(eventfd(0, EFD_CLOEXEC)) {}

std::optional<std::string> PingCommand::run(const std::vector<std::string>& options,
                                            const std::string& ip, const LineHandler& on_line) {
  std::vector<std::string> arguments{"ping"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back(ip);

  int ends[2];
  if (!cancelled_ || pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  const File pipe(ends[0]);
  // The temporary File closes our copy of the write end when this statement ends. If it stayed
  // open, read_output() would never see the end of the output.
  const std::optional<pid_t> pid = spawn(std::move(arguments), File(ends[1]));
  if (!pid) return std::nullopt;

  std::optional<std::string> output = read_output(pipe, on_line);
  // Killed before it is reaped: until waitpid() the process id cannot pass to another process. The
  // wait follows in both cases, so no zombie remains.
  if (!output) kill(*pid, SIGKILL);
  TEMP_FAILURE_RETRY(waitpid(*pid, nullptr, 0));
  // Standard error shares the pipe, so ping's complaint is found in the output. Its exit status is
  // not looked at.
  if (output && output->find(kNoSocket) != std::string::npos) return std::nullopt;
  return output;
}

// The event is never read back, so a cancel lasts: it also ends any later run() of this object.
void PingCommand::cancel() {
  eventfd_write(cancelled_.descriptor(), 1);
}

// line_start survives from one read to the next: "ab" followed by "c\n" gives one line, "abc".
// Text after the last newline is returned but not passed to on_line.
std::optional<std::string> PingCommand::read_output(const File& pipe, const LineHandler& on_line) {
  std::string output;
  size_t line_start = 0;
  while (true) {
    pollfd waits[] = {{cancelled_.descriptor(), POLLIN, 0}, {pipe.descriptor(), POLLIN, 0}};
    // There is no time limit; only output, the child's end or a cancel wakes it. A cancel wins
    // over output that is ready too.
    if (TEMP_FAILURE_RETRY(poll(waits, 2, -1)) < 0 || waits[0].revents) return std::nullopt;

    char buffer[1024];
    const ssize_t size = TEMP_FAILURE_RETRY(read(pipe.descriptor(), buffer, sizeof buffer));
    if (size < 0) return std::nullopt;
    if (size == 0) return output;
    output.append(buffer, size);

    for (size_t end; (end = output.find('\n', line_start)) != output.npos; line_start = end + 1) {
      // The view points into `output`, which the next append may move, so it is valid only during
      // the call.
      if (on_line) on_line(std::string_view(output).substr(line_start, end - line_start));
    }
  }
}

}  // namespace plax
