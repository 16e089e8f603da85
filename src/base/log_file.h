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
//
// The folder is often one that other users of the machine can write to, so the file is reached as
// a name below it (base/file_beneath.h): where a link, a FIFO or anything but a regular file
// stands in the name's place, it is left as it is and the file writes no line.
class LogFile {
 public:
  // Lines go to `name` in `folder` (an empty folder is the working one); an empty name drops
  // every line.
  void Configure(std::string folder, std::string name, SdkLogLevel level);
  void set_level(SdkLogLevel level) { level_ = level; }
  bool Admits(SdkLogLevel level) const { return level <= level_; }

  // Cuts the file to its last 2 MB, through a copy beside it whose name ends in ".old". `Write`
  // does the same once the file reaches 64 MB.
  void Init();
  void Write(SdkLogLevel level, std::string_view line);

 private:
  std::mutex mutex_;
  std::string folder_;
  std::string name_;
  std::atomic<SdkLogLevel> level_ = SdkLogLevel::kOff;
};

}  // namespace plax

namespace ubrik {

// The main log. It lives as long as the process, and drops every line until it is configured.
plax::LogFile& DefaultLogFile();

}  // namespace ubrik
