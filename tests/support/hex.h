// Wire bytes written as text, so that a failed comparison can be read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plax::test {

// "0a ff01" gives three bytes; blanks are ignored.
std::vector<uint8_t> from_hex(std::string_view text);

// Lower case, without blanks.
std::string to_hex(std::span<const uint8_t> bytes);

}  // namespace plax::test
