// What the MP4 recorder and its owner exchange.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/bytes.h"

namespace plax {

enum class MP4RecordType : int { kRawPictures = 0, kH264 = 1 };

enum class Mp4LogType : int { kInfo = 0, kError = 1 };

// The values reach the application as the code of a recording's close.
enum class Mp4Error : int {
  kNone = 0,
  kVideoFormat = 1,  // the stream changed, or a raw picture does not fit its size
  kNoSpace = 2,      // less than 10 MiB are left, or the file cannot be written
  kTooSlow = 3,      // the writer stays more than 2 s behind
};

inline constexpr int kMp4WritingStarted = 201;

struct Mp4StatusInfo {
  std::string file{};
  int64_t time = 0;  // ms: the wall clock when writing starts, the recorded duration at the close
  int code = 0;      // `kMp4WritingStarted`, or the code of the close
};

using Mp4ResultCallback = std::function<void(bool result, int code, const char* file, int64_t time,
                                             const char* json, const void* user_data)>;
using Mp4LogCallback = std::function<void(Mp4LogType, const std::string& text)>;

// Any of them may be empty. `on_status` and `on_log` run under the recorder's locks and must not
// call it; `on_error` may close and destroy it.
struct Mp4Callbacks {
  // Once per file, on the thread that brings the first frame or audio.
  std::function<void(const Mp4StatusInfo&)> on_status{};
  // At every `Close`, on its thread, with the callback and the user data that it was given.
  std::function<void(const Mp4StatusInfo&, const Mp4ResultCallback&, const void* user_data)>
      on_close{};
  // On the error thread, with an `Mp4Error`. The owner is expected to close the recording.
  std::function<void(int code)> on_error{};
  Mp4LogCallback on_log{};
};

struct Mp4VideoFrame {
  int width = 0;
  int height = 0;
  Bytes data{};
  int64_t timestamp_ms = 0;
};

}  // namespace plax
