#include "base/machine/record_file.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/crypto/digest.h"
#include "base/file.h"
#include "base/file_util.h"

namespace plax {
namespace {

constexpr uint32_t kMagic = 0x57444650;  // "PFDW"
constexpr uint32_t kVersion = 0x003C0000;
constexpr size_t kDigestOffset = 8;
constexpr size_t kCountOffset = 24;
constexpr size_t kTableOffset = 28;
constexpr size_t kEntrySize = 12;

// Spelt as the other programs spell it.
constexpr char kLockName[] = "Sign Synronous";

struct Record {
  uint32_t id;
  std::string data;
};

struct Image {
  uint32_t magic = kMagic;
  uint32_t version = kVersion;
  std::vector<Record> records;
};

uint32_t word_at(std::string_view bytes, size_t offset) {
  uint32_t word = 0;
  for (size_t i = 4; i-- > 0;) word = word << 8 | static_cast<uint8_t>(bytes[offset + i]);
  return word;
}

void append_word(size_t word, std::string& out) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>(word >> shift);
}

std::optional<Image> parse(std::string_view bytes) {
  if (bytes.size() < kTableOffset || bytes.substr(kDigestOffset, kCountOffset - kDigestOffset) !=
                                         ubrik::MakeMd5Digest(bytes.substr(kCountOffset))) {
    return std::nullopt;
  }
  const size_t table_end = kTableOffset + kEntrySize * word_at(bytes, kCountOffset);
  if (table_end > bytes.size()) return std::nullopt;

  Image image{word_at(bytes, 0), word_at(bytes, 4), {}};
  size_t data_size = 0;
  for (size_t entry = kTableOffset; entry < table_end; entry += kEntrySize) {
    const size_t offset = word_at(bytes, entry + 4);
    const size_t length = word_at(bytes, entry + 8);
    data_size += length;
    if (offset + length > bytes.size() || data_size > bytes.size()) return std::nullopt;
    image.records.push_back({word_at(bytes, entry), std::string(bytes.substr(offset, length))});
  }
  return image;
}

std::string serialize(const Image& image) {
  std::string body;
  append_word(image.records.size(), body);
  size_t offset = kTableOffset + kEntrySize * image.records.size();
  for (const Record& record : image.records) {
    append_word(record.id, body);
    append_word(offset, body);
    append_word(record.data.size(), body);
    offset += record.data.size();
  }
  for (const Record& record : image.records) body += record.data;

  std::string head;
  append_word(image.magic, head);
  append_word(image.version, head);
  return head + ubrik::MakeMd5Digest(body) + body;
}

// The store itself cannot carry the lock, since it is deleted and made anew.
File lock_beside(const std::filesystem::path& store) {
  File lock(store.parent_path() / kLockName, O_RDONLY | O_CREAT | O_NOFOLLOW);
  while (flock(lock.descriptor(), LOCK_EX) != 0) {
    if (errno != EINTR) return {};
  }
  return lock;
}

}  // namespace

std::optional<std::string> CRecordFile::ReadRecord(uint32_t id) const {
  const File lock = lock_beside(path_);
  if (!lock) return std::nullopt;
  const std::string bytes = ubrik::ReadFileToString(path_).value_or("");
  if (bytes.empty()) return std::nullopt;

  const std::optional<Image> image = parse(bytes);
  if (!image || image->version != kVersion) {
    ubrik::DeleteFile(path_);
    return std::nullopt;
  }
  const auto record = std::ranges::find(image->records, id, &Record::id);
  if (record == image->records.end()) return std::nullopt;
  return record->data;
}

bool CRecordFile::WriteRecord(uint32_t id, std::string_view data) const {
  const File lock = lock_beside(path_);
  if (!lock) return false;
  const std::optional<std::string> bytes = File(path_, O_RDWR | O_CREAT | O_NOFOLLOW).read();
  if (!bytes) return false;

  std::optional<Image> image = bytes->empty() ? Image() : parse(*bytes);
  if (!image) {
    ubrik::DeleteFile(path_);
    return false;
  }
  const auto record = std::ranges::find(image->records, id, &Record::id);
  if (record == image->records.end()) {
    if (data.empty()) return false;
    image->records.push_back({id, std::string(data)});
  } else if (data.empty()) {
    image->records.erase(record);
  } else {
    record->data = data;
  }
  return ubrik::WriteFile(path_, serialize(*image)).has_value();
}

}  // namespace plax
