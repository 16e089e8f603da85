// For diagnosis: the media that we send, as the encoders gave it, one file per video layer and one
// for audio. Each entry is its length (4 bytes, host order) followed by its bytes. Thread-safe.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "engine/protocol/media_types.h"

namespace plax {

class StreamDumpFiles {
 public:
  // Off with an empty `dir`; a file that cannot be opened is logged and left out.
  explicit StreamDumpFiles(const std::string& dir);

  // A video layer, or audio without one.
  void write(std::optional<VideoSimulcastRes> layer, ByteView data);

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  using File = std::unique_ptr<std::FILE, Closer>;

  std::mutex mutex_;
  File audio_;
  std::map<VideoSimulcastRes, File> video_;
};

}  // namespace plax
