#pragma once

#include <string>
#include <string_view>

#include "base/file.h"

namespace plax {

// Empty when the data does not shrink, which tells callers to send it as it is.
std::string GzipCompress(std::string_view data);

// Builds a ZIP archive from open files. The archive and its sources are written and read through
// their descriptors only, so no name is opened here: the caller decides what may be opened.
class ZipWriter {
 public:
  // Writes into `archive`, an empty regular file that is open for writing.
  explicit ZipWriter(File archive);
  ~ZipWriter() { Close(); }
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  explicit operator bool() const { return archive_ != nullptr; }

  // Adds `source` from its start, as long as it is now, so one that is still being written is
  // safe. A source that is no open regular file adds no entry.
  bool AddFile(const std::string& entry_name, File& source);
  // Writes the central directory. False when the archive is not complete.
  bool Close();
  // After Close(): the archive's file, which is then read from its start where it was opened for
  // reading too.
  File TakeArchive() { return std::move(file_); }

 private:
  File file_;      // minizip writes through it; its address is the stream that minizip holds
  void* archive_;  // minizip's zipFile
};

}  // namespace plax
