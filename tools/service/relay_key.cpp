/*
 * Generates an RSA key pair and returns its public half as PEM text.
 */
#include "service/relay_key.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <stdexcept>

#include "base/crypto/openssl_ptr.h"

namespace plax::service {

std::string make_relay_public_key() {
  constexpr unsigned kKeyBits = 1024;
  const OpensslPtr<EVP_PKEY, EVP_PKEY_free> key(EVP_RSA_gen(kKeyBits));
  const OpensslPtr<BIO, BIO_free> pem(BIO_new(BIO_s_mem()));
  if (!key || !pem || PEM_write_bio_PUBKEY(pem.get(), key.get()) != 1) {
    throw std::runtime_error("cannot make an RSA key");
  }
  char* text = nullptr;
  // text points into the buffer of the BIO, so the bytes are copied into the result before pem is
  // freed on return.
  const long size = BIO_get_mem_data(pem.get(), &text);
  return {text, static_cast<size_t>(size)};
}

}  // namespace plax::service
