#include "base/compress.h"

#define ZLIB_CONST
#include <minizip/zip.h>
#include <unistd.h>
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

// minizip's file functions over the writer's File, whose address stands for the archive's name.
voidpf open_archive(voidpf, const void* file, int) {
  return const_cast<void*>(file);
}

int descriptor_of(voidpf stream) {
  return static_cast<const File*>(stream)->descriptor();
}

uLong read_archive(voidpf, voidpf stream, void* data, uLong size) {
  const ssize_t count = ::read(descriptor_of(stream), data, size);
  return count > 0 ? static_cast<uLong>(count) : 0;
}

uLong write_archive(voidpf, voidpf stream, const void* data, uLong size) {
  return static_cast<File*>(stream)->write({static_cast<const char*>(data), size}) ? size : 0;
}

ZPOS64_T tell_archive(voidpf, voidpf stream) {
  return static_cast<ZPOS64_T>(::lseek(descriptor_of(stream), 0, SEEK_CUR));
}

long seek_archive(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  const int whence = origin == ZLIB_FILEFUNC_SEEK_END   ? SEEK_END
                     : origin == ZLIB_FILEFUNC_SEEK_CUR ? SEEK_CUR
                                                        : SEEK_SET;
  return ::lseek(descriptor_of(stream), static_cast<off_t>(offset), whence) < 0 ? -1 : 0;
}

// The File closes with the writer.
int close_archive(voidpf, voidpf) {
  return 0;
}

int archive_error(voidpf, voidpf) {
  return 0;
}

zipFile open_zip(File& file) {
  if (file.size() != 0) return nullptr;
  zlib_filefunc64_def functions{.zopen64_file = open_archive,
                                .zread_file = read_archive,
                                .zwrite_file = write_archive,
                                .ztell64_file = tell_archive,
                                .zseek64_file = seek_archive,
                                .zclose_file = close_archive,
                                .zerror_file = archive_error,
                                .opaque = nullptr};
  return zipOpen2_64(&file, APPEND_STATUS_CREATE, nullptr, &functions);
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

ZipWriter::ZipWriter(File archive) : file_(std::move(archive)), archive_(open_zip(file_)) {}

bool ZipWriter::AddFile(const std::string& entry_name, File& source) {
  int64_t left = source.size();
  const zip_fileinfo info = stamped_now();
  if (!archive_ || left < 0 || !source.seek(0) ||
      zipOpenNewFileInZip64(archive_, entry_name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                            Z_DEFLATED, Z_DEFAULT_COMPRESSION, left >= UINT_MAX) != ZIP_OK) {
    return false;
  }
  while (left > 0) {
    const std::string piece = source.read(std::min(left, kCopyBytes)).value_or("");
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
