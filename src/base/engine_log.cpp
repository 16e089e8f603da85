/*
 * Formats log records and appends each one to a file opened just for it, or to a descriptor from
 * the configuration. The settings sit in a constant Config behind a shared pointer: open() and
 * close() swap the pointer under the mutex, while a writer takes its own reference and carries on
 * without the lock. The level and the enabled switch are atomics beside it, so a record can be
 * turned away without locking. A file that has grown too large is cut to its tail.
 */
#include "base/engine_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "base/file.h"
#include "base/file_beneath.h"
#include "base/immortal.h"

namespace plax {
namespace {

constexpr size_t kMaxMessageBytes = 2047;
constexpr int64_t kTrimAtBytes = 3 * 1024 * 1024;
constexpr int64_t kKeptBytes = kTrimAtBytes / 2;
// No honest run, even a day long at the debug level, writes this much; a flood that a peer
// provokes would, so a file that reaches it is cut as at open, whatever the level.
constexpr int64_t kTrimWhileRunningBytes = 64 * 1024 * 1024;
// O_CREAT matters for each record, not just for open(): a file deleted in between is made again by
// the next one.
constexpr int kAppend = O_WRONLY | O_CREAT | O_APPEND;

std::string file_name(const EngineLogger::Config& config) {
  return config.name + ".log";
}

std::string file_path(const EngineLogger::Config& config) {
  return (config.directory.empty() ? "" : config.directory + '/') + file_name(config);
}

// One write per record: O_APPEND then keeps the records of several threads apart.
void write_record(int descriptor, const std::string& record) {
  // Only an interrupted call is repeated. After a partial write the rest is dropped, as a second
  // write could land behind another thread's record.
  while (::write(descriptor, record.data(), record.size()) < 0 && errno == EINTR) {
  }
}

// Reads the tail before truncating, so a failed read leaves the file as it was. A file of 4 MiB is
// read from 2.5 MiB on. The cut goes by bytes, so the first record kept may be incomplete.
void trim(const File& folder, const std::string& name) {
  File file = OpenFileAt(folder, name, O_RDONLY);
  const int64_t size = file.size();
  if (size < kTrimAtBytes || !file.seek(size - kKeptBytes)) return;
  const std::optional<std::string> tail = file.read();
  if (tail) OpenFileAt(folder, name, O_WRONLY | O_TRUNC).write(*tail);
}

std::string format_time(uint32_t flags) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);

  // Sized for any int, not just for real dates: three numbers of up to 11 characters, two
  // separators and the final null.
  char date[40];
  char time[40];
  char ms[24];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  // Rounded down: 7,900,000 ns gives ":007".
  std::snprintf(ms, sizeof ms, ":%03ld", now.tv_nsec / 1'000'000);
  if (flags & EngineLogger::kDateTimeMs) return std::string(date) + ' ' + time + ms;

  std::string text = flags & EngineLogger::kDate ? date : "";
  if (flags & EngineLogger::kTime) text += (text.empty() ? "" : " ") + std::string(time);
  return text;
}

std::string format_head(uint32_t flags, const LogSite& site, int error_number) {
  // A site without a file gets no head at all, just the message.
  if (!site.file) return {};
  std::string head = format_time(flags);
  if (flags & EngineLogger::kFileName) {
    head += ' ';
    head += std::filesystem::path(site.file).filename().string();
  }
  if (flags & EngineLogger::kLineNumber) {
    char line[16];
    std::snprintf(line, sizeof line, "%s%-3d", flags & EngineLogger::kFileName ? ":" : "",
                  site.line);
    head += line;
  }
  // Either flag ends the head's line, and the message follows on the next one after a space. With
  // kErrnoText, error 2 gives " {2:No such file or directory}" on Linux.
  if (flags & (EngineLogger::kErrno | EngineLogger::kErrnoText)) {
    head += " {";
    head += std::to_string(error_number);
    if (flags & EngineLogger::kErrnoText)
      head += ':' + std::generic_category().message(error_number);
    head += "}\n";
  }
  return head + ' ';
}

// One thread cuts at a time; the others go on appending meanwhile, and what they append between
// the read and the cut is lost with the rest. Records may come while the process exits, so the
// flag is one that needs no destructor.
void trim_while_running(const EngineLogger::Config& config) {
  // Shared by all loggers of the process. A cut skipped because another is under way is tried
  // again at the next record, as the file is still too large.
  static std::atomic<bool> trimming{false};
  if (trimming.exchange(true, std::memory_order_acquire)) return;
  trim(OpenFolderBeneath(config.directory, "", false), file_name(config));
  trimming.store(false, std::memory_order_release);
}

}  // namespace

bool EngineLogger::open(Config config) {
  bool writable = true;
  // With a descriptor given, no file is created or cut and the result is true.
  if (config.descriptor < 0) {
    const File folder = OpenFolderBeneath(config.directory, "", false);
    const std::string name = file_name(config);
    writable = static_cast<bool>(OpenFileAt(folder, name, kAppend));
    if (writable && config.level < static_cast<uint32_t>(EngineLogLevel::kDebug))
      trim(folder, name);
  }
  // Applied even when the file could not be opened: each record opens it anew, so logging starts
  // once the path becomes usable.
  set_level(config.level);
  set_enabled(true);
  // Receives the old Config in the swap. Being declared before the lock, it is destroyed after the
  // mutex is released, so the destructor of an old sink does not run under it.
  auto replaced = std::make_shared<const Config>(std::move(config));
  const std::lock_guard lock(mutex_);
  config_.swap(replaced);
  return writable;
}

// Level 0 still admits kFatal; it is the null config_ that stops every record.
void EngineLogger::close() {
  set_level(0);
  set_enabled(false);
  std::shared_ptr<const Config> replaced;
  const std::lock_guard lock(mutex_);
  config_.swap(replaced);
}

std::shared_ptr<const EngineLogger::Config> EngineLogger::config() const {
  const std::lock_guard lock(mutex_);
  return config_;
}

std::string EngineLogger::path() const {
  const auto current = config();
  return current ? file_path(*current) : std::string();
}

void EngineLogger::log(const LogSite& site, const char* format, ...) const {
  va_list arguments;
  va_start(arguments, format);
  write(site, format, arguments);
  va_end(arguments);
}

void EngineLogger::write(const LogSite& site, const char* format, va_list arguments) const {
  if (!admits(site.level)) return;
  // Saved before the calls below can change it, then shown in the head and restored at the end, so
  // that logging does not disturb the caller's errno.
  const int error_number = errno;
  const auto current = config();
  if (!current) return;

  char message[kMaxMessageBytes + 1] = "";
  va_list copy;
  // vsnprintf() uses up the list it is given, and engine_log_to_both() passes the same one on to
  // forward().
  va_copy(copy, arguments);
  std::vsnprintf(message, sizeof message, format, copy);
  va_end(copy);

  // The head is joined after formatting, so a percent sign in a file name is plain text, and the
  // limit applies to the message alone.
  const std::string text = format_head(current->head_flags, site, error_number) + message;
  if (current->descriptor >= 0) {
    write_record(current->descriptor, text + '\n');
  } else if (const File file = OpenFileBeneath(current->directory, file_name(*current), kAppend)) {
    write_record(file.descriptor(), text + "\r\n");
    if (file.size() >= kTrimWhileRunningBytes) trim_while_running(*current);
  }
  errno = error_number;
}

bool EngineLogger::forward(const LogSite& site, const char* format, va_list arguments) const {
  const auto current = config();
  if (!current || !current->sink) return false;
  va_list copy;
  va_copy(copy, arguments);
  // Called without the lock. `current` keeps the sink alive even if the configuration is replaced
  // during the call.
  current->sink(static_cast<unsigned>(site.level), site.file, static_cast<unsigned>(site.line),
                format, copy);
  va_end(copy);
  return true;
}

EngineLogger& engine_logger() {
  // Made on first use, so code that runs during static initialisation can log too.
  static Immortal<EngineLogger> logger;
  return *logger;
}

void engine_log(const LogSite& site, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  engine_logger().write(site, format, arguments);
  va_end(arguments);
}

void engine_log_to_sink(const LogSite& site, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const EngineLogger& logger = engine_logger();
  // The sink takes the record at any level, while the fallback to the file checks the level again.
  if (!logger.forward(site, format, arguments)) logger.write(site, format, arguments);
  va_end(arguments);
}

void engine_log_to_both(const LogSite& site, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const EngineLogger& logger = engine_logger();
  logger.write(site, format, arguments);
  // Tested here because ELOG_BOTH does not test the switch: the file gets the record either way.
  if (logger.enabled()) logger.forward(site, format, arguments);
  va_end(arguments);
}

}  // namespace plax
