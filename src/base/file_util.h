// Files and paths. Failures show in the result only; nothing throws and nothing is logged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ubrik {

// Up to and including the last '/'; nothing when there is none.
std::optional<std::string> FilePathApartDirectory(std::string_view path);
// What follows the last '/'; nothing when that is empty.
std::optional<std::string> FilePathApartFileName(std::string_view path);

// True when the folder exists afterwards.
bool CreateDirectoryRecursively(const std::filesystem::path& path);

// Creates or replaces the file. The byte count, or nothing unless all bytes were written.
std::optional<size_t> WriteFile(const std::filesystem::path& path, std::string_view data);
// Reads to the end, so it also works in /proc and /sys. Nothing when the file cannot be read.
std::optional<std::string> ReadFileToString(const std::filesystem::path& path);

// -1 when there is no such file.
int64_t GetFileSize(const std::filesystem::path& path);
bool DeleteFile(const std::filesystem::path& path);

// Megabytes free on the file system that holds `path`, or would hold it once created. 0 for an
// empty path.
double GetDiskFreeSpace(const std::filesystem::path& path);

// The folder of the module that holds the library's code, ending in '/'; empty when unknown.
std::string GetCurrentModuleDirectory();

}  // namespace ubrik

namespace plax {

// The path of `name` beside the host's executable.
std::string GetAppFilePath(std::string_view name);
// That file's content; empty when it cannot be read.
std::string ReadAppFile(std::string_view name);

}  // namespace plax
