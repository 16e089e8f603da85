/*
 * Locates build products relative to the running test binary: programs in its own folder,
 * libraries in the `lib` folder beside that one.
 */
#include "support/build_paths.h"

namespace plax::test {
namespace {

std::filesystem::path bin_folder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

}  // namespace

std::filesystem::path built_program(std::string_view name) {
  return bin_folder() / name;
}

std::filesystem::path built_library(std::string_view file_name) {
  return bin_folder().parent_path() / "lib" / file_name;
}

}  // namespace plax::test
