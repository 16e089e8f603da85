// The engine's printf-style log.
//
//   ELOG(kInfo, "[VOIP]user %" PRIu64 " joined", uid);  // the log file
//   ELOG_DETAIL(kInfo, ...);  // the log file, only while the logger's enabled switch is on
//   ELOG_SINK(kInfo, ...);    // only while the switch is on: the application's sink, else the file
//   ELOG_BOTH(kInfo, ...);    // the log file, and the sink too while the switch is on
//
// The arguments are evaluated only when the level admits the record.
#pragma once

#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace plax {

enum class EngineLogLevel : uint32_t {
  kFatal = 0,
  kAlert = 1,
  kCritical = 2,
  kError = 3,
  kWarning = 4,
  kNotice = 5,
  kInfo = 6,
  kDebug = 7,
  kTrace = 8,  // per packet
};

struct LogSite {
  EngineLogLevel level;
  const char* file;
  int line;
};

// Appends records to one file. Thread-safe. No handle is kept between records, so the file may be
// zipped or deleted at any time. Failures drop the record. The file is a name below its directory,
// reached as in base/file_beneath.h: where a link, a FIFO or anything but a regular file stands in
// its place, it is left as it is and no record is written.
class EngineLogger {
 public:
  using Sink = std::function<void(unsigned level, const char* file, unsigned line,
                                  const char* format, va_list arguments)>;

  // What a record's head holds.
  enum HeadFlag : uint32_t {
    kDate = 0x01,
    kTime = 0x02,
    kDateTimeMs = 0x04,  // replaces kDate and kTime
    kFileName = 0x08,
    kLineNumber = 0x10,
    kErrno = 0x20,
    kErrnoText = 0x40,  // replaces kErrno
  };

  struct Config {
    uint32_t level = 0;
    std::string directory{};  // empty: the working directory
    std::string name{};       // without ".log"
    uint32_t head_flags = kDateTimeMs;
    int descriptor = -1;  // when given, records go here instead of the file; not owned
    Sink sink{};
  };

  // Applies `config` and turns the enabled switch on. The file is created when missing; below the
  // debug level, one of 3 MB or more is cut to its last 1.5 MB. False when it cannot be opened.
  // While records are written, a file that reaches 64 MB is cut the same way at any level.
  bool open(Config config);
  // Back to the initial state, in which nothing is written.
  void close();

  uint32_t level() const { return level_.load(std::memory_order_relaxed); }
  void set_level(uint32_t level) { level_.store(level, std::memory_order_relaxed); }
  bool admits(EngineLogLevel level) const { return static_cast<uint32_t>(level) <= this->level(); }

  // The switch for detail and sink records.
  bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
  void set_enabled(bool enabled) { enabled_.store(enabled, std::memory_order_relaxed); }

  std::string path() const;

  [[gnu::format(printf, 3, 4)]] void log(const LogSite& site, const char* format, ...) const;
  // Messages are cut to 2047 bytes.
  [[gnu::format(printf, 3, 0)]] void write(const LogSite& site, const char* format,
                                           va_list arguments) const;
  // Hands the record to the sink, whatever its level; false when there is no sink. Like `write`, it
  // works on a copy of `arguments`.
  bool forward(const LogSite& site, const char* format, va_list arguments) const;

 private:
  std::shared_ptr<const Config> config() const;

  std::atomic<uint32_t> level_{0};
  std::atomic<bool> enabled_{false};
  mutable std::mutex mutex_;  // guards the pointer only, so a sink may log
  std::shared_ptr<const Config> config_;
};

// The process-wide logger behind the functions and macros below.
EngineLogger& engine_logger();

[[gnu::format(printf, 2, 3)]] void engine_log(const LogSite& site, const char* format, ...);
// To the sink when one is set, otherwise to the file.
[[gnu::format(printf, 2, 3)]] void engine_log_to_sink(const LogSite& site, const char* format, ...);
// To the file, and to the sink while the enabled switch is on.
[[gnu::format(printf, 2, 3)]] void engine_log_to_both(const LogSite& site, const char* format, ...);

}  // namespace plax

#define PLAX_ENGINE_LOG(front_end, condition, level, ...)                                  \
  do {                                                                                     \
    if (::plax::engine_logger().admits(::plax::EngineLogLevel::level) && (condition))      \
      ::plax::front_end({::plax::EngineLogLevel::level, __FILE__, __LINE__}, __VA_ARGS__); \
  } while (false)

#define ELOG(level, ...) PLAX_ENGINE_LOG(engine_log, true, level, __VA_ARGS__)
#define ELOG_DETAIL(level, ...) \
  PLAX_ENGINE_LOG(engine_log, ::plax::engine_logger().enabled(), level, __VA_ARGS__)
#define ELOG_SINK(level, ...) \
  PLAX_ENGINE_LOG(engine_log_to_sink, ::plax::engine_logger().enabled(), level, __VA_ARGS__)
#define ELOG_BOTH(level, ...) PLAX_ENGINE_LOG(engine_log_to_both, true, level, __VA_ARGS__)
