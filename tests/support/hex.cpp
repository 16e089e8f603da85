/*
 * Turns hex text into bytes and bytes into hex text, two digits to a byte.
 */
#include "support/hex.h"

#include <stdexcept>

namespace plax::test {

std::vector<uint8_t> from_hex(std::string_view text) {
  std::string digits(text);
  std::erase(digits, ' ');
  // Checked after the blanks are gone: "0a f" has three digits and throws.
  if (digits.size() % 2 != 0) throw std::invalid_argument("odd number of hex digits");
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string to_hex(std::span<const uint8_t> bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  // The high half comes first: 0xaf gives digits 10 and 15, "af".
  for (const uint8_t byte : bytes) text += {kDigits[byte >> 4], kDigits[byte & 15]};
  return text;
}

}  // namespace plax::test
