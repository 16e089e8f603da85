/*
 * Runs AES over a whole buffer through OpenSSL's EVP interface, with one routine for both
 * directions. The setters only store the key and IV; transform() checks their lengths against the
 * cipher and builds a fresh context, so no cipher state passes from one call to the next.
 */
#include "base/crypto/session_aes.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/crypto/openssl_ptr.h"

namespace plax {
namespace {

// Part of the wire format: XTS treats each piece as a data unit of its own under the same IV, and
// fails on a last piece under 16 bytes.
constexpr size_t kPieceBytes = 240;

}  // namespace

bool OPENSSL_ENCRYPT_SYMMETRY_KEY::set_key(ByteView key) {
  // For XTS this length covers two AES keys: 32 bytes for AES-128 and 64 for AES-256.
  key_ = fit_key_length(EVP_CIPHER_get_key_length(cipher_), key);
  return !key_.empty();
}

bool OPENSSL_ENCRYPT_SYMMETRY_KEY::set_iv(ByteView iv) {
  iv_ = to_bytes(iv);
  return true;
}

bool OPENSSL_ENCRYPT_SYMMETRY_KEY::generate_key(Bytes& public_key, Bytes& private_key) const {
  std::array<uint8_t, 32> random{};
  if (RAND_bytes(random.data(), random.size()) != 1) return false;
  public_key = private_key = Md5Digest(random);
  return !public_key.empty();
}

bool OPENSSL_ENCRYPT_SYMMETRY_KEY::encrypt(ByteView plain, Bytes& encrypted) const {
  return transform(kEncrypt, plain, encrypted);
}

bool OPENSSL_ENCRYPT_SYMMETRY_KEY::decrypt(ByteView encrypted, Bytes& plain) const {
  return transform(kDecrypt, encrypted, plain);
}

bool OPENSSL_ENCRYPT_SYMMETRY_KEY::transform(Direction direction, ByteView input,
                                             Bytes& output) const {
  // OpenSSL reads as many bytes as the cipher needs, so a shorter key or IV would be read past its
  // end. ECB has an IV length of 0 and works without set_iv().
  if (std::cmp_less(key_.size(), EVP_CIPHER_get_key_length(cipher_)) ||
      std::cmp_less(iv_.size(), EVP_CIPHER_get_iv_length(cipher_)))
    return false;

  const OpensslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> context(EVP_CIPHER_CTX_new());
  if (!context ||
      !EVP_CipherInit_ex(context.get(), cipher_, nullptr, key_.data(), iv_.data(), direction))
    return false;

  Bytes result(input.size() + EVP_MAX_BLOCK_LENGTH);
  size_t size = 0;
  int written = 0;
  // 500 bytes go in as 240, 240 and 20. ECB, CBC and CTR give the same output however the input is
  // cut.
  for (size_t at = 0; at < input.size(); at += kPieceBytes) {
    const int piece = static_cast<int>(std::min(kPieceBytes, input.size() - at));
    if (!EVP_CipherUpdate(context.get(), &result[size], &written, &input[at], piece)) return false;
    size += written;
  }
  if (!EVP_CipherFinal_ex(context.get(), &result[size], &written)) return false;
  result.resize(size + written);
  // `input` may view the bytes of `output`, so these are replaced only after the last read.
  output = std::move(result);
  return true;
}

}  // namespace plax
