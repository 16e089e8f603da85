#include "platform/crash/crash_handler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <span>
#include <string>
#include <vector>

namespace plax {
namespace {

constexpr std::array kFatalSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kMaxFrames = 128;

struct Module {
  std::string path;
  uintptr_t load_bias = 0;
  uintptr_t begin = UINTPTR_MAX;
  uintptr_t end = 0;

  bool holds(uintptr_t address) const { return address >= begin && address < end; }
};

// All that the handler needs, made beforehand: it may neither allocate nor lock.
struct Prepared {
  // The dump's folder, opened when the handler is made, and the dump's name inside it. The folder's
  // own path is followed there; the name never is.
  std::atomic<int> dump_folder = -1;
  std::string dump_name;
  std::vector<Module> own_modules;
  std::array<struct sigaction, NSIG> earlier_actions{};

  const Module* module_of(const void* frame) const {
    const auto found = std::ranges::find_if(own_modules, [&](const Module& module) {
      return module.holds(reinterpret_cast<uintptr_t>(frame));
    });
    return found == own_modules.end() ? nullptr : &*found;
  }
};

// Never destroyed, since a thread may crash while the process exits.
Prepared& prepared() {
  static auto* const instance = new Prepared;
  return *instance;
}

std::vector<Module> loaded_modules() {
  std::vector<Module> modules;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* found) {
        Module module{.path = info->dlpi_name, .load_bias = info->dlpi_addr};
        for (const auto& segment : std::span(info->dlpi_phdr, info->dlpi_phnum)) {
          if (segment.p_type != PT_LOAD) continue;
          const uintptr_t begin = module.load_bias + segment.p_vaddr;
          module.begin = std::min(module.begin, begin);
          module.end = std::max(module.end, begin + segment.p_memsz);
        }
        static_cast<std::vector<Module>*>(found)->push_back(std::move(module));
        return 0;
      },
      &modules);
  return modules;
}

// Writes with async-signal-safe calls only. Errors are ignored: there is nobody left to tell.
class DumpFile {
 public:
  // What stands in the dump's place and is no regular file, a link or a FIFO, stays as it is and
  // takes no dump, and so does another user's file; a dump of the user's own is closed to others.
  // Not the helper for names below a folder, which allocates.
  DumpFile(int folder, const char* name)
      : descriptor_(
            openat(folder, name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600)) {
    struct stat status {};
    if (descriptor_ >= 0 && (fstat(descriptor_, &status) != 0 || !S_ISREG(status.st_mode) ||
                             status.st_uid != geteuid() || fchmod(descriptor_, 0600) != 0 ||
                             ftruncate(descriptor_, 0) != 0)) {
      close(descriptor_);
      descriptor_ = -1;
    }
  }
  ~DumpFile() { close(descriptor_); }
  DumpFile(const DumpFile&) = delete;
  DumpFile& operator=(const DumpFile&) = delete;

  DumpFile& text(std::string_view text) {
    [[maybe_unused]] const ssize_t written = write(descriptor_, text.data(), text.size());
    return *this;
  }

  DumpFile& number(uintptr_t value, int base) {
    std::array<char, 24> digits;
    return text({digits.data(), std::to_chars(digits.begin(), digits.end(), value, base).ptr});
  }

  void copy_of(const char* path) {
    const int source = open(path, O_RDONLY | O_CLOEXEC);
    std::array<char, 512> block;
    for (ssize_t size = 0; (size = read(source, block.data(), block.size())) > 0;) {
      text({block.data(), static_cast<size_t>(size)});
    }
    close(source);
  }

 private:
  int descriptor_;
};

void write_dump(int signal_number, std::span<void*> frames) {
  DumpFile dump(prepared().dump_folder, prepared().dump_name.c_str());
  dump.text("signal ").number(signal_number, 10).text("\n");
  for (const void* frame : frames) {
    const auto address = reinterpret_cast<uintptr_t>(frame);
    dump.text("frame 0x").number(address, 16);
    if (const Module* module = prepared().module_of(frame)) {
      dump.text(" ").text(module->path).text("+0x").number(address - module->load_bias, 16);
    }
    dump.text("\n");
  }
  dump.text("maps\n").copy_of("/proc/self/maps");
}

void on_fatal_signal(int signal_number, siginfo_t* info, void* context);

bool is_own(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == on_fatal_signal;
}

// Ends the process here, with the signal, as though no handler had been installed.
void end_as_default(int signal_number) {
  signal(signal_number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal_number);
}

void hand_on(int signal_number, siginfo_t* info, void* context) {
  const struct sigaction earlier = prepared().earlier_actions[signal_number];
  const bool was_sent = info->si_code <= 0;
  if (earlier.sa_handler == SIG_IGN && was_sent) return;

  // A real fault cannot be ignored: the instruction would only fail again. Handing on to this
  // handler itself would recurse until the stack is gone.
  if (earlier.sa_handler == SIG_DFL || earlier.sa_handler == SIG_IGN || is_own(earlier)) {
    end_as_default(signal_number);
    return;
  }
  if (earlier.sa_flags & SA_RESETHAND) signal(signal_number, SIG_DFL);
  if (earlier.sa_flags & SA_SIGINFO) {
    earlier.sa_sigaction(signal_number, info, context);
  } else {
    earlier.sa_handler(signal_number);
  }
}

void on_fatal_signal(int signal_number, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  std::array<void*, kMaxFrames> stack;
  const auto end = stack.begin() + backtrace(stack.data(), kMaxFrames);
  // This handler lies in the library too; the crash is what lies beneath it.
  const std::span frames(std::find(stack.begin(), end, __builtin_return_address(0)), end);

  static std::atomic_flag dumping;
  if (std::ranges::any_of(frames, [](void* frame) { return prepared().module_of(frame); }) &&
      !dumping.test_and_set()) {
    write_dump(signal_number, frames.subspan(1));
    dumping.clear();
  }
  errno = saved_errno;
  hand_on(signal_number, info, context);
}

}  // namespace

CrashHandler::CrashHandler(const std::filesystem::path& dump_file,
                           std::string_view plug_in_file_name) {
  const std::filesystem::path folder = dump_file.parent_path();
  prepared().dump_name = dump_file.filename();
  const int opened =
      open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (const int earlier = prepared().dump_folder.exchange(opened); earlier >= 0) close(earlier);
  prepared().own_modules = loaded_modules();
  std::erase_if(prepared().own_modules, [&](const Module& module) {
    return !module.holds(reinterpret_cast<uintptr_t>(&on_fatal_signal)) &&
           std::filesystem::path(module.path).filename() != plug_in_file_name;
  });

  // The first backtrace loads the unwinder, which a signal handler must not do.
  void* frame = nullptr;
  backtrace(&frame, 1);

  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (const int number : kFatalSignals) {
    struct sigaction replaced {};
    sigaction(number, &action, &replaced);
    // Over a handler of ours, what it replaced stays the action to hand on to and to put back.
    if (!is_own(replaced)) prepared().earlier_actions[number] = replaced;
  }
}

CrashHandler::~CrashHandler() {
  for (const int number : kFatalSignals) {
    sigaction(number, &prepared().earlier_actions[number], nullptr);
  }
  if (const int folder = prepared().dump_folder.exchange(-1); folder >= 0) close(folder);
}

}  // namespace plax
