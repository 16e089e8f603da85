#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace plax {

// Empty when the data does not shrink, which tells callers to send it as it is.
std::string GzipCompress(std::string_view data);

// Builds a ZIP archive from files on disk.
class ZipWriter {
 public:
  // Creates or replaces the archive.
  explicit ZipWriter(const std::filesystem::path& path);
  ~ZipWriter() { Close(); }
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  explicit operator bool() const { return archive_ != nullptr; }

  // Adds the file as long as it is now, so one that is still being written is safe. A source that
  // cannot be opened adds no entry.
  bool AddFile(const std::string& entry_name, const std::filesystem::path& source);
  // Writes the central directory. False when the archive is not complete.
  bool Close();

 private:
  void* archive_;  // minizip's zipFile
};

}  // namespace plax
