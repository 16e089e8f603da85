/*
 * One class serves all the AES modes, told apart by the EVP_CIPHER it is given. Key and IV are
 * checked only when data is transformed, so they may be set in either order.
 */
#pragma once

#include <openssl/types.h>

#include "base/crypto/session_cipher.h"

namespace plax {

// The AES methods. ECB and CBC pad as in PKCS#7; CTR and XTS keep the length.
class OPENSSL_ENCRYPT_SYMMETRY_KEY final : public ENCRYPT::iencryptMethod {
 public:
  // Stores the key unfitted, unlike set_key(): 16 bytes serve AES-128-ECB at once, but AES-256
  // fails until set_key() is called.
  OPENSSL_ENCRYPT_SYMMETRY_KEY(ENCRYPT::CipherType type, const EVP_CIPHER* cipher, ByteView key)
      : type_(type), cipher_(cipher), key_(to_bytes(key)) {}

  ENCRYPT::CipherType type() const override { return type_; }
  bool set_key(ByteView key) override;
  bool set_private_key(ByteView key) override { return set_key(key); }
  bool set_iv(ByteView iv) override;
  bool generate_key(Bytes& public_key, Bytes& private_key) const override;
  bool encrypt(ByteView plain, Bytes& encrypted) const override;
  bool decrypt(ByteView encrypted, Bytes& plain) const override;

 private:
  enum Direction { kDecrypt = 0, kEncrypt = 1 };
  bool transform(Direction direction, ByteView input, Bytes& output) const;

  ENCRYPT::CipherType type_;
  const EVP_CIPHER* cipher_;
  Bytes key_;
  Bytes iv_;
};

}  // namespace plax
