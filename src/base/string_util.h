// Text helpers. Texts are UTF-8, and none of these depends on the locale.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ubrik {

// Empty when the text would not fit in 32 MB.
[[gnu::format(printf, 1, 2)]] std::string StringPrintf(const char* format, ...);
[[gnu::format(printf, 1, 0)]] std::string StringPrintfV(const char* format, va_list arguments);

// Empty when the input is ill-formed or cut short.
std::u16string UTF8ToUTF16(std::string_view text);
// An unpaired surrogate is encoded on its own; empty when the input ends in a high surrogate.
std::string UTF16ToUTF8(std::u16string_view text);

// Two lower-case digits a byte.
std::string BinaryToHexString(std::string_view bytes);

// Only A to Z change.
void LowerString(std::string& text);

// Returns the number of replacements.
int StringReplaceAll(std::string_view find, std::string_view replace, std::string& text);

// Without blanks, tabs and line ends at either end.
std::string_view TrimWhitespace(std::string_view text);

inline std::string Int64ToString(int64_t value) {
  return std::to_string(value);
}

// The standard alphabet, padded to a multiple of four. Nothing for any other text.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace ubrik

namespace plax {

// Percent-encodes every byte but ASCII letters and digits.
std::string UrlEncode(std::string_view text);

}  // namespace plax
