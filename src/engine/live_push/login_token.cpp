#include "engine/live_push/login_token.h"

#include "base/bytes.h"
#include "base/crypto/session_rsa.h"

namespace plax {
namespace {

// The largest plaintext of one block of a 2048-bit key under PKCS#1 v1.5 padding.
constexpr size_t kLargestPlaintext = 256 - 11;

}  // namespace

std::string login_plaintext(const std::string& device_id, uint64_t now_ms,
                            const std::string& check_text) {
  return device_id + ":" + std::to_string(now_ms) + ":" + check_text;
}

std::string rsa_login_token(const std::string& plaintext, const std::string& public_key_pem) {
  // Several blocks would not be one token; the server reads exactly one.
  if (plaintext.size() > kLargestPlaintext) return {};
  Bytes encrypted;
  if (!iencryptRSAImpl().encrypt_with_public_key(byte_view(plaintext), encrypted, public_key_pem)) {
    return {};
  }
  return {encrypted.begin(), encrypted.end()};
}

}  // namespace plax
