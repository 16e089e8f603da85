#include "base/compress.h"

#define ZLIB_CONST
#include <fcntl.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "base/bytes.h"
#include "base/file.h"
#include "base/time_util.h"

namespace plax {
namespace {

constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemoryLevel = 8;
constexpr int64_t kCopyBytes = 256 * 1024;

zip_fileinfo stamped_now() {
  const ubrik::LocalTime now = ubrik::Time::Now().ToLocalTimeStruct();
  zip_fileinfo info{};
  info.tmz_date.tm_year = now.year;
  info.tmz_date.tm_mon = now.month - 1;
  info.tmz_date.tm_mday = now.day_of_month;
  info.tmz_date.tm_hour = now.hour;
  info.tmz_date.tm_min = now.minute;
  info.tmz_date.tm_sec = now.second;
  return info;
}

}  // namespace

std::string GzipCompress(std::string_view data) {
  z_stream stream{};
  if (data.empty() || data.size() > UINT_MAX ||
      deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return {};
  }
  std::string out(data.size(), '\0');
  stream.next_in = byte_view(data).data();
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_in = stream.avail_out = static_cast<uInt>(data.size());
  out.resize(deflate(&stream, Z_FINISH) == Z_STREAM_END ? stream.total_out : 0);
  deflateEnd(&stream);
  return out;
}

ZipWriter::ZipWriter(const std::filesystem::path& path)
    : archive_(zipOpen64(path.c_str(), APPEND_STATUS_CREATE)) {}

bool ZipWriter::AddFile(const std::string& entry_name, const std::filesystem::path& source) {
  File file(source, O_RDONLY);
  int64_t left = file.size();
  const zip_fileinfo info = stamped_now();
  if (!archive_ || left < 0 ||
      zipOpenNewFileInZip64(archive_, entry_name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                            Z_DEFLATED, Z_DEFAULT_COMPRESSION, left >= UINT_MAX) != ZIP_OK) {
    return false;
  }
  while (left > 0) {
    const std::string piece = file.read(std::min(left, kCopyBytes)).value_or("");
    if (piece.empty() || zipWriteInFileInZip(archive_, piece.data(),
                                             static_cast<unsigned>(piece.size())) != ZIP_OK) {
      break;
    }
    left -= std::ssize(piece);
  }
  return zipCloseFileInZip(archive_) == ZIP_OK && left == 0;
}

bool ZipWriter::Close() {
  return archive_ && zipClose(std::exchange(archive_, nullptr), nullptr) == ZIP_OK;
}

}  // namespace plax
