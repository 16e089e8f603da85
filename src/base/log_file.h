#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

namespace plax {

// Levels of the SDK log. A file takes the lines at or below its own level.
enum class SdkLogLevel { kOff = 0, kError = 2, kWarning = 3, kInfo = 5, kDetail = 6 };

// One file of the SDK log. Every line opens and closes it, so nothing is lost in a crash and the
// file can be zipped or deleted at any time. Thread-safe.
class LogFile {
 public:
  // An empty path drops every line.
  void Configure(std::string path, SdkLogLevel level);
  void set_level(SdkLogLevel level) { level_ = level; }
  std::string path() const;
  bool Admits(SdkLogLevel level) const { return level <= level_; }

  // Cuts the file to its last 2 MB.
  void Init();
  void Write(SdkLogLevel level, std::string_view line);

 private:
  mutable std::mutex mutex_;
  std::string path_;
  std::atomic<SdkLogLevel> level_ = SdkLogLevel::kOff;
};

}  // namespace plax

namespace ubrik {

// The main log. It lives as long as the process, and drops every line until it is configured.
plax::LogFile& DefaultLogFile();

}  // namespace ubrik
