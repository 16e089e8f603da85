#include "platform/hook/processes.h"

#include <elf.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/file.h"
#include "base/immortal.h"

namespace plax::hook {
namespace {

namespace fs = std::filesystem;

// Also true when the host has reaped it before us.
bool reap(pid_t pid) {
  return waitpid(pid, nullptr, WNOHANG) != 0;
}

void reap_later(pid_t pid) {
  struct Children {
    std::mutex mutex;
    std::vector<pid_t> pids;
  };
  static Immortal<Children> children;
  const std::lock_guard lock(children->mutex);
  if (pid != 0) children->pids.push_back(pid);
  std::erase_if(children->pids, reap);
}

}  // namespace

bool is_native_executable(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored) && access(path.c_str(), X_OK) == 0 &&
         File(path, O_RDONLY).read(SELFMAG) == ELFMAG;
}

void TerminateProcessesByExeName(const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty()) return;
  std::error_code error;
  for (fs::directory_iterator entry("/proc", error), end; !error && entry != end;
       entry.increment(error)) {
    const auto pid = static_cast<pid_t>(std::strtol(entry->path().filename().c_str(), nullptr, 10));
    std::error_code ignored;
    if (pid > 0 && pid != getpid() &&
        fs::read_symlink(entry->path() / "exe", ignored).filename() == name) {
      kill(pid, SIGKILL);
    }
  }
}

Process::~Process() {
  reap_later(pid_);
}

bool Process::start(const std::string& program, const std::string& variable,
                    const std::string& value) {
  std::string setting = variable + "=" + value;
  std::vector<char*> environment{setting.data()};
  for (char** entry = environ; entry && *entry; ++entry) {
    if (!std::string_view(*entry).starts_with(variable + "=")) environment.push_back(*entry);
  }
  environment.push_back(nullptr);
  std::string name = program;
  char* const arguments[] = {name.data(), nullptr};

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);
  // The signals that the host blocks or ignores are its own affair.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  if (posix_spawn(&pid_, name.c_str(), &files, &attributes, arguments, environment.data()) != 0) {
    pid_ = 0;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&files);
  return pid_ != 0;
}

bool Process::running() {
  if (pid_ != 0 && reap(pid_)) pid_ = 0;
  return pid_ != 0;
}

}  // namespace plax::hook
