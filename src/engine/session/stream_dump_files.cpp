/*
 * Appends outgoing media to one file for audio and three for video, all opened in the constructor,
 * and drops a write that has no file.
 */
#include "engine/session/stream_dump_files.h"

#include <cstdint>

#include "base/engine_log.h"

namespace plax {
namespace {

// The mode empties a file left by an earlier run. The directory must exist, as fopen() does not
// make one.
std::FILE* open_dump(const std::string& dir, const char* name) {
  const std::string path = dir + "/" + name;
  std::FILE* file = std::fopen(path.c_str(), "wb+");
  if (!file) ELOG(kError, "[VOIP] cannot open stream dump file %s", path.c_str());
  return file;
}

}  // namespace

StreamDumpFiles::StreamDumpFiles(const std::string& dir) {
  if (dir.empty()) return;
  audio_.reset(open_dump(dir, "dump_audio_stream.data"));
  video_[VideoSimulcastRes::kHigh].reset(open_dump(dir, "dump_video_high_stream.data"));
  video_[VideoSimulcastRes::kMid].reset(open_dump(dir, "dump_video_mid_stream.data"));
  video_[VideoSimulcastRes::kLow].reset(open_dump(dir, "dump_video_low_stream.data"));
}

void StreamDumpFiles::write(std::optional<VideoSimulcastRes> layer, ByteView data) {
  const std::lock_guard lock(mutex_);
  std::FILE* file = audio_.get();
  if (layer) {
    const auto found = video_.find(*layer);
    file = found == video_.end() ? nullptr : found->second.get();
  }
  if (!file) return;
  // Length and bytes are written under one lock, so entries of different threads cannot mix. Three
  // bytes of media take seven in the file.
  const auto length = static_cast<uint32_t>(data.size());
  std::fwrite(&length, sizeof length, 1, file);
  std::fwrite(data.data(), 1, data.size(), file);
}

}  // namespace plax
