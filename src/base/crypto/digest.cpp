#include "base/crypto/digest.h"

#include <openssl/evp.h>

#include <array>
#include <bit>
#include <cstdint>

#include "base/string_util.h"

namespace ubrik {
namespace {

constexpr size_t kMd5Size = 16;
constexpr size_t kShaBlockSize = 64;

using ShaState = std::array<uint32_t, 5>;

void append_big_endian(uint64_t value, int bytes, std::string& out) {
  while (bytes-- > 0) out += static_cast<char>(value >> (8 * bytes));
}

// As SHA-1, but the message schedule is not rotated.
void sha0_block(std::string_view block, ShaState& state) {
  std::array<uint32_t, 80> w{};
  for (size_t i = 0; i < kShaBlockSize; ++i)
    w[i / 4] = w[i / 4] << 8 | static_cast<uint8_t>(block[i]);
  for (size_t t = 16; t < w.size(); ++t) w[t] = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];

  ShaState round = state;
  for (size_t t = 0; t < w.size(); ++t) {
    const auto [a, b, c, d, e] = round;
    const uint32_t mixed = t < 20   ? ((b & c) | (~b & d)) + 0x5A827999
                           : t < 40 ? (b ^ c ^ d) + 0x6ED9EBA1
                           : t < 60 ? ((b & c) | (b & d) | (c & d)) + 0x8F1BBCDC
                                    : (b ^ c ^ d) + 0xCA62C1D6;
    round = {std::rotl(a, 5) + mixed + e + w[t], a, std::rotl(b, 30), c, d};
  }
  for (size_t i = 0; i < state.size(); ++i) state[i] += round[i];
}

}  // namespace

std::string MakeMd5Digest(std::string_view data) {
  std::string digest(kMd5Size, '\0');
  if (!EVP_Digest(data.data(), data.size(), reinterpret_cast<uint8_t*>(digest.data()), nullptr,
                  EVP_md5(), nullptr)) {
    digest.clear();
  }
  return digest;
}

std::string MakeMd5HexDigest(std::string_view data) {
  return BinaryToHexString(MakeMd5Digest(data));
}

std::string FitKeyLength(size_t length, std::string_view key) {
  std::string fitted = key.size() < kMd5Size ? MakeMd5Digest(key) : std::string(key);
  while (!fitted.empty() && fitted.size() < length) fitted = BinaryToHexString(fitted);
  return fitted.substr(0, length);
}

std::string MakeSha0Digest(std::string_view data) {
  std::string padded(data);
  padded += '\x80';
  while (padded.size() % kShaBlockSize != kShaBlockSize - 8) padded += '\0';
  append_big_endian(data.size() * 8, 8, padded);

  ShaState state = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  for (size_t at = 0; at < padded.size(); at += kShaBlockSize) {
    sha0_block(std::string_view(padded).substr(at), state);
  }
  std::string digest;
  for (const uint32_t word : state) append_big_endian(word, 4, digest);
  return digest;
}

}  // namespace ubrik
