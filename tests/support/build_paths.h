// Finds what the build made beside the running test program.
#pragma once

#include <filesystem>
#include <string_view>

namespace plax::test {

std::filesystem::path built_program(std::string_view name);
std::filesystem::path built_library(std::string_view file_name);

}  // namespace plax::test
