/*
 * Builds log lines and hands them to numbered files that one manager keeps. A record begins with a
 * time, process and thread head, then takes its arguments one at a time. GetLog must have opened a
 * slot before statements for it reach a file; LogLine looks the slot up once, when it is built.
 */
#include "base/sdk_log.h"

#include <unistd.h>

#include <cstdarg>

#include "base/string_util.h"
#include "base/time_util.h"
#include "base/version.h"

namespace plax {
namespace {

bool is_slot(int slot) {
  return slot >= 0 && slot < kLogSlotCount;
}

std::string line_head(SdkLogLevel level) {
  const ubrik::LocalTime now = ubrik::Time::Now().ToLocalTimeStruct();
  return ubrik::StringPrintf("[%02d-%02d %02d:%02d:%02d.%03d %d-%d%s]", now.month, now.day_of_month,
                             now.hour, now.minute, now.second, now.millisecond, getpid(), gettid(),
                             level == SdkLogLevel::kError ? " LV_ERR" : "");
}

}  // namespace

LogRecord::LogRecord(SdkLogLevel level, std::string_view format)
    : line_(line_head(level)), format_(format) {}

// Moves the text up to the placeholder, then the argument, into line_ and cuts it from format_, so
// braces inside an argument are not searched. With "{0} of {1}", a first argument 3 leaves " of
// {1}".
LogRecord& LogRecord::operator<<(std::string_view text) {
  const std::string placeholder = ubrik::StringPrintf("{%d}", argument_count_++);
  if (const size_t at = format_.find(placeholder); at != std::string::npos) {
    line_.append(format_, 0, at).append(text);
    format_.erase(0, at + placeholder.size());
  }
  return *this;
}

std::shared_ptr<LogFile> LogPlaxMng::GetLog(int slot, std::string_view folder,
                                            std::string_view name, bool detailed) {
  if (!is_slot(slot)) return nullptr;
  const std::lock_guard lock(mutex_);
  std::shared_ptr<LogFile>& file = files_[slot];
  // A slot that is already open keeps its first folder, name and level.
  if (file) return file;

  file = std::make_shared<LogFile>();
  file->Configure(std::string(folder), std::string(name).append(".log"),
                  detailed ? SdkLogLevel::kDetail : SdkLogLevel::kInfo);
  file->Init();
  const bool live = slot >= kLogSlotLive;
  // Goes to the file directly: the overload by slot would lock mutex_ again in FindLog.
  log_to(*file, SdkLogLevel::kInfo, "----------------{0} {1} {2} id:{3}----------------",
         live ? "qlive start" : "plax start", live ? kLiveVersion : kSdkVersion, name, slot);
  return file;
}

std::shared_ptr<LogFile> LogPlaxMng::FindLog(int slot) {
  const std::shared_ptr<LogPlaxMng> manager = GetExistingInstance();
  if (!manager || !is_slot(slot)) return nullptr;
  const std::lock_guard lock(manager->mutex_);
  return manager->files_[slot];
}

LogLine::LogLine(int slot, SdkLogLevel level) : file_(LogPlaxMng::FindLog(slot)), level_(level) {
  if (file_ && !file_->Admits(level)) file_.reset();
}

void LogLine::Printf(const char* format, ...) const {
  if (!enabled()) return;
  va_list arguments;
  va_start(arguments, format);
  const std::string text = ubrik::StringPrintfV(format, arguments);
  va_end(arguments);
  // Passed without arguments, so braces in the text stay.
  Write(text);
}

}  // namespace plax
