/*
 * Encrypts and decrypts with RSA through OpenSSL's EVP interface. A key comes either as a blob of
 * numbers, which is kept in the object, or as PEM text, which is decoded for a single call and
 * leaves the kept key alone. A key that cannot be read becomes null, which transform() refuses, so
 * both ways share one check.
 */
#include "base/crypto/session_rsa.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace plax {
namespace {

using Key = iencryptRSAImpl::Key;
using KeyContext = OpensslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using Number = OpensslPtr<BIGNUM, BN_clear_free>;
using NumberNames = std::span<const char* const>;

constexpr size_t kGeneratedKeyBits = 512;
constexpr std::array kPublicNumbers = {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E};
constexpr std::array kPrivateNumbers = {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E,
                                        OSSL_PKEY_PARAM_RSA_D};

// Takes one number off the front of the blob and moves the view past it; null when the count or
// the bytes it announces are cut short. The bytes 03 00 00 00 01 00 01 give 65537 and leave the
// view empty.
Number pop_number(ByteView& blob) {
  uint32_t size = 0;
  if (blob.size() < sizeof size) return nullptr;
  std::memcpy(&size, blob.data(), sizeof size);
  blob = blob.subspan(sizeof size);
  if (blob.size() < size) return nullptr;
  Number number(BN_bin2bn(blob.data(), static_cast<int>(size), nullptr));
  blob = blob.subspan(size);
  return number;
}

// `names` sets the order in which the numbers are expected; bytes after the last one are ignored.
Key key_from_blob(ByteView blob, NumberNames names, int selection) {
  const OpensslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> builder(OSSL_PARAM_BLD_new());
  std::vector<Number> numbers;  // the builder only points at them
  for (const char* name : names) {
    // Growing the vector moves the owners but not the BIGNUMs, so the pointers held by the builder
    // stay valid.
    const BIGNUM* number = numbers.emplace_back(pop_number(blob)).get();
    if (!builder || !number || !OSSL_PARAM_BLD_push_BN(builder.get(), name, number)) return nullptr;
  }
  const OpensslPtr<OSSL_PARAM, OSSL_PARAM_free> params(OSSL_PARAM_BLD_to_param(builder.get()));
  const KeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  // `key` stays null when a step fails, which is how the caller learns of it.
  if (params && context && EVP_PKEY_fromdata_init(context.get()) > 0)
    EVP_PKEY_fromdata(context.get(), &key, selection, params.get());
  return Key(key);
}

// Empty on failure.
Bytes blob_from_key(const Key& key, NumberNames names) {
  Bytes blob;
  for (const char* name : names) {
    BIGNUM* value = nullptr;
    if (!EVP_PKEY_get_bn_param(key.get(), name, &value)) return {};
    // OpenSSL allocated the number because `value` was null; from here on it is freed on every
    // path.
    const Number number(value);
    // Leading zero bytes are not counted, so 65537 takes 4 + 3 bytes in the blob.
    const uint32_t size = BN_num_bytes(value);
    const size_t at = blob.size();
    blob.resize(at + sizeof size + size);
    std::memcpy(&blob[at], &size, sizeof size);
    BN_bn2bin(value, &blob[at + sizeof size]);
  }
  return blob;
}

Key key_from_pem(std::string_view pem, int selection) {
  EVP_PKEY* key = nullptr;
  const OpensslPtr<OSSL_DECODER_CTX, OSSL_DECODER_CTX_free> decoder(
      OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", nullptr, "RSA", selection, nullptr, nullptr));
  // The decoder moves the pointer and lowers the size as it reads, hence the local copies. The key
  // itself arrives through the address given above.
  const uint8_t* data = byte_view(pem).data();
  size_t size = pem.size();
  if (decoder && size > 0) OSSL_DECODER_from_data(decoder.get(), &data, &size);
  return Key(key);
}

// What differs between the directions. PKCS#1 v1.5 needs at least 11 bytes of each block when
// encrypting, while decrypting takes whole blocks.
struct Operation {
  decltype(&EVP_PKEY_encrypt_init) begin;
  decltype(&EVP_PKEY_encrypt) run;
  size_t padding_bytes;
};
constexpr Operation kEncrypt{EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, RSA_PKCS1_PADDING_SIZE};
constexpr Operation kDecrypt{EVP_PKEY_decrypt_init, EVP_PKEY_decrypt, 0};

bool transform(const Operation& operation, const Key& key, ByteView input, Bytes& output) {
  // Without the test for empty input the loop would not run at all and the call would succeed with
  // no output.
  if (!key || input.empty()) return false;
  const size_t block_bytes = EVP_PKEY_get_size(key.get());
  const KeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  // The size test keeps the subtraction below from wrapping or giving chunks of zero bytes, which
  // would make no progress.
  if (block_bytes <= RSA_PKCS1_PADDING_SIZE || !context || operation.begin(context.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0)
    return false;

  Bytes result;
  while (!input.empty()) {
    // With a 64-byte block, 100 plain bytes go in as 53 and 47 and come out as 128; decrypting
    // takes these as 64 and 64.
    const size_t chunk = std::min(input.size(), block_bytes - operation.padding_bytes);
    const size_t at = result.size();
    // Holds the room on entry and the bytes produced on return. Decrypting gives less than a
    // block, so the result is shrunk before the next chunk is appended.
    size_t written = block_bytes;
    result.resize(at + block_bytes);
    if (operation.run(context.get(), &result[at], &written, input.data(), chunk) <= 0) return false;
    result.resize(at + written);
    input = input.subspan(chunk);
  }
  output = std::move(result);
  return true;
}

}  // namespace

bool iencryptRSAImpl::set_key(ByteView key) {
  key_ = key_from_blob(key, kPublicNumbers, EVP_PKEY_PUBLIC_KEY);
  return key_ != nullptr;
}

// Fills the same key_ as set_key(), so the later call wins. The pair includes the public numbers
// and can encrypt too.
bool iencryptRSAImpl::set_private_key(ByteView key) {
  key_ = key_from_blob(key, kPrivateNumbers, EVP_PKEY_KEYPAIR);
  return key_ != nullptr;
}

bool iencryptRSAImpl::generate_key(Bytes& public_key, Bytes& private_key) const {
  const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", kGeneratedKeyBits));
  if (!key) return false;
  public_key = blob_from_key(key, kPublicNumbers);
  private_key = blob_from_key(key, kPrivateNumbers);
  return !public_key.empty() && !private_key.empty();
}

bool iencryptRSAImpl::encrypt(ByteView plain, Bytes& encrypted) const {
  return transform(kEncrypt, key_, plain, encrypted);
}

bool iencryptRSAImpl::decrypt(ByteView encrypted, Bytes& plain) const {
  return transform(kDecrypt, key_, encrypted, plain);
}

bool iencryptRSAImpl::encrypt_with_public_key(ByteView plain, Bytes& encrypted,
                                              std::string_view pem) const {
  // The text must open with one of these headers, with nothing ahead of it; anything else is
  // refused before decoding.
  return (pem.starts_with("-----BEGIN PUBLIC KEY-----") ||
          pem.starts_with("-----BEGIN RSA PUBLIC KEY-----")) &&
         transform(kEncrypt, key_from_pem(pem, EVP_PKEY_PUBLIC_KEY), plain, encrypted);
}

bool iencryptRSAImpl::decrypt_with_private_key(ByteView encrypted, Bytes& plain,
                                               std::string_view pem) const {
  return transform(kDecrypt, key_from_pem(pem, EVP_PKEY_KEYPAIR), encrypted, plain);
}

}  // namespace plax
