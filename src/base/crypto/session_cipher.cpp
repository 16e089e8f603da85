#include "base/crypto/session_cipher.h"

#include <openssl/evp.h>
#include <openssl/md5.h>

#include "base/crypto/session_aes.h"
#include "base/crypto/session_rsa.h"

namespace plax {
namespace {

Bytes hex_digits(ByteView bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  Bytes text;
  for (const uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

}  // namespace

ENCRYPT::iencryptMethod* EncryptMethodTable::create_method(int id) {
  using ENCRYPT::CipherType;
  const auto use_aes = [this](CipherType type, const EVP_CIPHER* cipher) {
    method_ = std::make_unique<OPENSSL_ENCRYPT_SYMMETRY_KEY>(type, cipher, byte_view(default_key_));
  };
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
  Bytes digest(MD5_DIGEST_LENGTH);
  if (!EVP_Digest(bytes.data(), bytes.size(), digest.data(), nullptr, EVP_md5(), nullptr))
    return {};
  return digest;
}

Bytes fit_key_length(size_t length, ByteView key) {
  Bytes fitted = key.size() < MD5_DIGEST_LENGTH ? Md5Digest(key) : to_bytes(key);
  while (!fitted.empty() && fitted.size() < length) fitted = hex_digits(fitted);
  if (fitted.size() > length) fitted.resize(length);
  return fitted;
}

}  // namespace plax
