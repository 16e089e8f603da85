#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace plax::test {

// A private folder that is removed, with all in it, when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // Makes the file, and the folders that lead to it.
  std::filesystem::path write(std::string_view name, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

// Empty when the file cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace plax::test
