// The log of the SDK layer (the engine has its own). Any thread may log.
//
//   log_info("join {0} as {1}", channel, uid);                    // the main log
//   log_to(kLogSlotLive, SdkLogLevel::kError, "no source {0}", id);  // a numbered file
//   LogLine(kLogSlotCallEx, SdkLogLevel::kInfo).Printf("%dx%d", width, height);
#pragma once

#include <array>
#include <concepts>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/log_file.h"
#include "base/singleton.h"

namespace plax {

inline constexpr int kLogSlotCallEx = 0;    // "plax_vchat_ex"
inline constexpr int kLogSlotEngine = 1;    // "plax_chat_session_ex"
inline constexpr int kLogSlotProfiles = 2;  // "plax_chat_profiles"
inline constexpr int kLogSlotLive = 6;      // "plax_livestream"; live session i has this slot + i
inline constexpr int kLogSlotCount = 15;

// One line in the making. Arguments fill "{0}", "{1}", ... strictly in that order; one whose
// placeholder does not follow is dropped, and an unfilled placeholder stays as it is.
class LogRecord {
 public:
  LogRecord(SdkLogLevel level, std::string_view format);

  LogRecord& operator<<(std::string_view text);
  LogRecord& operator<<(const std::string& text) { return *this << std::string_view(text); }
  LogRecord& operator<<(const char* text) {
    return *this << std::string_view(text ? text : "null");
  }
  LogRecord& operator<<(const std::filesystem::path& path) { return *this << path.native(); }

  template <typename T>
    requires std::is_arithmetic_v<T> || std::is_enum_v<T>
  LogRecord& operator<<(T value) {
    if constexpr (std::same_as<T, bool>) {
      return *this << (value ? "true" : "false");
    } else if constexpr (std::is_enum_v<T>) {
      return *this << static_cast<std::underlying_type_t<T>>(value);
    } else {
      return *this << std::to_string(value);
    }
  }

  // "[month-day time process-thread]", the text and CR LF.
  std::string Compose() const { return line_ + format_ + "\r\n"; }

 private:
  std::string line_;
  std::string format_;  // What is left of it.
  int argument_count_ = 0;
};

// Owns the numbered log files.
class LogPlaxMng : public ubrik::Singleton<LogPlaxMng> {
 public:
  // The slot's file, which the first call opens as `name + ".log"` in `folder`, trims and heads
  // with a start line. Null for a slot out of range.
  std::shared_ptr<LogFile> GetLog(int slot, std::string_view folder, std::string_view name,
                                  bool detailed);

  // Null when the slot is not open. Does not create the manager.
  static std::shared_ptr<LogFile> FindLog(int slot);

 private:
  std::mutex mutex_;
  std::array<std::shared_ptr<LogFile>, kLogSlotCount> files_;
};

// A statement for a numbered file. Nothing is formatted unless that is open and takes the level.
class LogLine {
 public:
  LogLine(int slot, SdkLogLevel level);

  bool enabled() const { return file_ != nullptr; }
  [[gnu::format(printf, 2, 3)]] void Printf(const char* format, ...) const;

  template <typename... Args>
  void Write(std::string_view format, const Args&... arguments) const;

 private:
  std::shared_ptr<LogFile> file_;
  SdkLogLevel level_;
};

template <typename... Args>
void log_to(LogFile& file, SdkLogLevel level, std::string_view format, const Args&... arguments) {
  if (!file.Admits(level)) return;
  LogRecord record(level, format);
  (void)(record << ... << arguments);
  file.Write(level, record.Compose());
}

template <typename... Args>
void LogLine::Write(std::string_view format, const Args&... arguments) const {
  if (file_) log_to(*file_, level_, format, arguments...);
}

template <typename... Args>
void log_to(int slot, SdkLogLevel level, std::string_view format, const Args&... arguments) {
  LogLine(slot, level).Write(format, arguments...);
}

template <typename... Args>
void log_error(std::string_view format, const Args&... arguments) {
  log_to(ubrik::DefaultLogFile(), SdkLogLevel::kError, format, arguments...);
}

template <typename... Args>
void log_warning(std::string_view format, const Args&... arguments) {
  log_to(ubrik::DefaultLogFile(), SdkLogLevel::kWarning, format, arguments...);
}

template <typename... Args>
void log_info(std::string_view format, const Args&... arguments) {
  log_to(ubrik::DefaultLogFile(), SdkLogLevel::kInfo, format, arguments...);
}

template <typename... Args>
void log_detail(std::string_view format, const Args&... arguments) {
  log_to(ubrik::DefaultLogFile(), SdkLogLevel::kDetail, format, arguments...);
}

}  // namespace plax
