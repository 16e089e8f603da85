/*
 * Turns a method id of the session protocol into a cipher object, and adapts two ubrik helpers to
 * the byte types used here. The table owns the cipher; the bare pointer it hands out lasts until
 * the next successful create_method() call or the end of the table.
 */
#include "base/crypto/session_cipher.h"

#include <openssl/evp.h>

#include "base/crypto/digest.h"
#include "base/crypto/session_aes.h"
#include "base/crypto/session_rsa.h"

namespace plax {

ENCRYPT::iencryptMethod* EncryptMethodTable::create_method(int id) {
  using ENCRYPT::CipherType;
  const auto use_aes = [this](CipherType type, const EVP_CIPHER* cipher) {
    method_ = std::make_unique<OPENSSL_ENCRYPT_SYMMETRY_KEY>(type, cipher, byte_view(default_key_));
  };
  // The ids are not CipherType values: id 6 gives the type numbered 20.
  switch (id) {
    case kRsa:
      method_ = std::make_unique<iencryptRSAImpl>();
      break;
    case kAes128Ecb:
      use_aes(CipherType::kAes128Ecb, EVP_aes_128_ecb());
      break;
    case kAes256Cbc:
      use_aes(CipherType::kAes256Cbc, EVP_aes_256_cbc());
      break;
    case kAes256Ctr:
      use_aes(CipherType::kAes256Ctr, EVP_aes_256_ctr());
      break;
    case kAes128Xts:
      use_aes(CipherType::kAes128Xts, EVP_aes_128_xts());
      break;
    case kAes256Xts:
      use_aes(CipherType::kAes256Xts, EVP_aes_256_xts());
      break;
    default:
      return nullptr;
  }
  return method();
}

Bytes Md5Digest(ByteView bytes) {
  return to_bytes(byte_view(ubrik::MakeMd5Digest(text_view(bytes))));
}

// For a length of 64, a 5-byte key grows to 16, 32 and then 64 bytes.
Bytes fit_key_length(size_t length, ByteView key) {
  return to_bytes(byte_view(ubrik::FitKeyLength(length, text_view(key))));
}

}  // namespace plax
