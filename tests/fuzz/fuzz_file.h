// The bytes of a fuzz input as a file, for readers that take a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace plax::fuzz {

// One file per process, in a folder of its own that is removed at exit; each call rewrites it.
const std::filesystem::path& write_input_file(const uint8_t* data, size_t size, const char* suffix);

}  // namespace plax::fuzz
