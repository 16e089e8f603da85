#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace plax {

// A small file of numbered records that other programs on the machine read and write too. A lock
// file beside it serialises threads and processes. Whichever call finds the file damaged deletes it
// and fails.
//
// Layout, in little-endian 32-bit words: "PFDW", the version, the MD5 digest of all that follows,
// the record count, {id, offset, length} for each record, and the records' bytes in that order.
class CRecordFile {
 public:
  explicit CRecordFile(std::filesystem::path path) : path_(std::move(path)) {}

  std::optional<std::string> ReadRecord(uint32_t id) const;
  // Appends or replaces the record. Empty data removes it, and fails when there is none.
  bool WriteRecord(uint32_t id, std::string_view data) const;

 private:
  std::filesystem::path path_;
};

}  // namespace plax
