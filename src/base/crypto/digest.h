#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ubrik {

// The 16 raw bytes; empty if the crypto library refuses MD5.
std::string MakeMd5Digest(std::string_view data);
// 32 lower-case hex digits.
std::string MakeMd5HexDigest(std::string_view data);

// Brings a text key to a cipher's key length: a key under 16 bytes becomes its MD5 digest, which is
// spelt out in hex for as long as it is too short, and the result is cut. Peers derive it likewise.
std::string FitKeyLength(size_t length, std::string_view key);

// The first SHA, which the crypto library no longer has: 20 raw bytes.
std::string MakeSha0Digest(std::string_view data);

}  // namespace ubrik
