#pragma once

#include <openssl/evp.h>

#include "base/crypto/openssl_ptr.h"
#include "base/crypto/session_cipher.h"

namespace plax {

// RSA with PKCS#1 v1.5 padding. A long input is cut into chunks that each fill one block.
class iencryptRSAImpl final : public ENCRYPT::iencryptMethod {
 public:
  using Key = OpensslPtr<EVP_PKEY, EVP_PKEY_free>;

  ENCRYPT::CipherType type() const override { return ENCRYPT::CipherType::kRsa; }
  // A damaged key leaves the method without one.
  bool set_key(ByteView key) override;
  bool set_private_key(ByteView key) override;
  bool generate_key(Bytes& public_key, Bytes& private_key) const override;
  bool encrypt(ByteView plain, Bytes& encrypted) const override;
  bool decrypt(ByteView encrypted, Bytes& plain) const override;
  bool encrypt_with_public_key(ByteView plain, Bytes& encrypted,
                               std::string_view pem) const override;
  bool decrypt_with_private_key(ByteView encrypted, Bytes& plain,
                                std::string_view pem) const override;

 private:
  Key key_;
};

}  // namespace plax
