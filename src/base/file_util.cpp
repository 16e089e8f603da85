#include "base/file_util.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include "base/file.h"

namespace fs = std::filesystem;

namespace ubrik {

std::optional<std::string> FilePathApartDirectory(std::string_view path) {
  const size_t separator = path.rfind('/');
  if (separator == std::string_view::npos) return std::nullopt;
  return std::string(path.substr(0, separator + 1));
}

std::optional<std::string> FilePathApartFileName(std::string_view path) {
  const std::string_view name = path.substr(path.rfind('/') + 1);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

bool CreateDirectoryRecursively(const fs::path& path) {
  std::error_code error;
  fs::create_directories(path, error);
  return fs::is_directory(path, error);
}

std::optional<size_t> WriteFile(const fs::path& path, std::string_view data) {
  if (!plax::File(path, O_WRONLY | O_CREAT | O_TRUNC).write(data)) return std::nullopt;
  return data.size();
}

std::optional<std::string> ReadFileToString(const fs::path& path) {
  return plax::File(path, O_RDONLY).read();
}

int64_t GetFileSize(const fs::path& path) {
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  return error ? -1 : static_cast<int64_t>(size);
}

bool DeleteFile(const fs::path& path) {
  return ::unlink(path.c_str()) == 0;
}

double GetDiskFreeSpace(const fs::path& path) {
  if (path.empty()) return 0;
  std::error_code error;
  for (fs::path place = fs::absolute(path, error);; place = place.parent_path()) {
    const fs::space_info space = fs::space(place, error);
    if (!error) return static_cast<double>(space.available) / (1024 * 1024);
    if (!place.has_relative_path()) return 0;
  }
}

std::string GetCurrentModuleDirectory() {
  Dl_info info{};
  link_map* module = nullptr;
  if (!::dladdr1(reinterpret_cast<void*>(&GetCurrentModuleDirectory), &info,
                 reinterpret_cast<void**>(&module), RTLD_DL_LINKMAP)) {
    return {};
  }
  // The executable itself has no name in the link map.
  if (module->l_name[0] == '\0') return plax::GetAppFilePath("");
  std::error_code error;
  return FilePathApartDirectory(fs::absolute(module->l_name, error).native()).value_or("");
}

}  // namespace ubrik

namespace plax {

std::string GetAppFilePath(std::string_view name) {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  return ubrik::FilePathApartDirectory(executable.native()).value_or("").append(name);
}

std::string ReadAppFile(std::string_view name) {
  return ubrik::ReadFileToString(GetAppFilePath(name)).value_or("");
}

}  // namespace plax
