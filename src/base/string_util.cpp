/*
 * Converts, formats and cleans up text a byte or a code unit at a time. Both UTF directions go
 * through single code points: one helper takes a code point off the front of UTF-8 text, the other
 * appends one. Nothing is shared between calls, and failures come back as an empty or absent
 * result.
 */
#include "base/string_util.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>

namespace ubrik {
namespace {

constexpr int kMaxFormattedSize = 32 * 1024 * 1024;

constexpr char32_t kHighSurrogates = 0xD800;
constexpr char32_t kLowSurrogates = 0xDC00;
constexpr char32_t kFirstSupplementary = 0x10000;
constexpr char32_t kLastCodePoint = 0x10FFFF;

// Clearing the low ten bits maps all of 0xD800 to 0xDBFF to 0xD800.
bool is_high_surrogate(char32_t unit) {
  return (unit & ~0x3FFu) == kHighSurrogates;
}
bool is_low_surrogate(char32_t unit) {
  return (unit & ~0x3FFu) == kLowSurrogates;
}

// Consumes one character from the front of `text`. The number of leading one bits in the first
// byte gives the length: C3 A9 has two, so 0xC3 gives 3, and 3 << 6 | 0x29 is U+00E9.
std::optional<char32_t> take_code_point(std::string_view& text) {
  constexpr std::array<char32_t, 5> kSmallestOfLength = {0, 0, 0x80, 0x800, kFirstSupplementary};
  const auto lead = static_cast<uint8_t>(text.front());
  const size_t length = lead < 0x80 ? 1 : static_cast<size_t>(std::countl_one(lead));
  // Refuses a continuation byte in first place, a length that UTF-8 does not have, and a character
  // cut off by the end of the text.
  if ((lead & 0xC0) == 0x80 || length > 4 || length > text.size()) return std::nullopt;

  char32_t point = length == 1 ? lead : lead & (0x7Fu >> length);
  for (const char byte : text.substr(1, length - 1)) {
    if ((byte & 0xC0) != 0x80) return std::nullopt;
    point = point << 6 | (byte & 0x3F);
  }
  text.remove_prefix(length);
  // Each character has one valid spelling: C0 80 would yield 0, which is below the 0x80 that two
  // bytes must reach.
  if (point < kSmallestOfLength[length] || point > kLastCodePoint || is_high_surrogate(point) ||
      is_low_surrogate(point)) {
    return std::nullopt;
  }
  return point;
}

void append_utf8(char32_t point, std::string& out) {
  constexpr std::array<uint8_t, 4> kLeadBits = {0x00, 0xC0, 0xE0, 0xF0};
  // Counts the bytes after the lead. U+20AC passes two of the limits, so it becomes E2 82 AC.
  const int trailing = (point >= 0x80) + (point >= 0x800) + (point >= kFirstSupplementary);
  out += static_cast<char>(kLeadBits[trailing] | point >> (6 * trailing));
  for (int i = trailing - 1; i >= 0; --i)
    out += static_cast<char>(0x80 | (point >> (6 * i) & 0x3F));
}

}  // namespace

std::string StringPrintf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = StringPrintfV(format, arguments);
  va_end(arguments);
  return text;
}

std::string StringPrintfV(const char* format, va_list arguments) {
  std::array<char, 1024> buffer;
  // Formatting uses up a va_list, so each pass works on its own copy and `arguments` remains
  // usable for the second.
  va_list attempt;
  va_copy(attempt, arguments);
  const int size = std::vsnprintf(buffer.data(), buffer.size(), format, attempt);
  va_end(attempt);
  if (size < 0 || size >= kMaxFormattedSize) return {};
  // The terminator needs a place too, so at most 1023 characters fit here; a longer text is
  // formatted again at its exact size.
  if (static_cast<size_t>(size) < buffer.size()) return std::string(buffer.data(), size);

  std::string text(size, '\0');
  va_copy(attempt, arguments);
  std::vsnprintf(text.data(), text.size() + 1, format, attempt);
  va_end(attempt);
  return text;
}

std::u16string UTF8ToUTF16(std::string_view text) {
  std::u16string out;
  while (!text.empty()) {
    const std::optional<char32_t> point = take_code_point(text);
    if (!point) return {};
    if (*point < kFirstSupplementary) {
      out += static_cast<char16_t>(*point);
    } else {
      // The offset from 0x10000 has twenty bits, ten for each unit: U+1F600 becomes D83D DE00. The
      // low half needs no subtraction, as 0x10000 has no bits there.
      out += static_cast<char16_t>(kHighSurrogates + ((*point - kFirstSupplementary) >> 10));
      out += static_cast<char16_t>(kLowSurrogates + (*point & 0x3FF));
    }
  }
  return out;
}

std::string UTF16ToUTF8(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t point = text[i];
    if (is_high_surrogate(point)) {
      if (i + 1 == text.size()) return {};
      if (is_low_surrogate(text[i + 1])) {
        // Takes the second unit of the pair as well, hence the ++i.
        point =
            kFirstSupplementary + ((point - kHighSurrogates) << 10) + (text[++i] - kLowSurrogates);
      }
    }
    append_utf8(point, out);
  }
  return out;
}

std::string BinaryToHexString(std::string_view bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (const char byte : bytes) {
    out += kDigits[static_cast<uint8_t>(byte) >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

void LowerString(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

int StringReplaceAll(std::string_view find, std::string_view replace, std::string& text) {
  if (find.empty()) return 0;
  int count = 0;
  // The search goes on behind the inserted text, so replacing "a" by "aa" ends.
  for (size_t at = text.find(find); at != std::string::npos;
       at = text.find(find, at + replace.size())) {
    text.replace(at, find.size(), replace);
    ++count;
  }
  return count;
}

std::string_view TrimWhitespace(std::string_view text) {
  constexpr std::string_view kWhitespace = " \t\r\n";
  const size_t first = text.find_first_not_of(kWhitespace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhitespace) - first + 1);
}

std::optional<std::string> Base64Decode(std::string_view text) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return std::nullopt;
  // At most two '=' count as padding; another one fails the alphabet lookup below.
  for (int i = 0; i < 2 && text.ends_with('='); ++i) text.remove_suffix(1);

  std::string out;
  uint32_t bits = 0;
  int bit_count = 0;
  for (const char c : text) {
    const size_t sextet = kAlphabet.find(c);
    if (sextet == std::string_view::npos) return std::nullopt;
    bits = bits << 6 | static_cast<uint32_t>(sextet);
    bit_count += 6;
    // Once eight bits are waiting, the oldest eight go out and the rest stay for the next
    // character. In "TWE=", T and W make 12 bits: 'M' goes out and 4 remain. Older bits still in
    // `bits` are lost in the cast to char.
    if (bit_count >= 8) {
      bit_count -= 8;
      out += static_cast<char>(bits >> bit_count);
    }
  }
  return out;
}

}  // namespace ubrik

namespace plax {

std::string UrlEncode(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      out += c;
    } else {
      // Without the cast a negative char would print as eight digits, such as FFFFFFE9.
      out += ubrik::StringPrintf("%%%02X", static_cast<uint8_t>(c));
    }
  }
  return out;
}

}  // namespace plax
