// The ciphers of a media session: RSA for the relay request, AES for media payloads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace ENCRYPT {

enum class CipherType {
  kAes128Ecb = 14,
  kAes128Xts = 19,
  kAes256Xts = 20,
  kAes256Cbc = 21,
  kAes256Ctr = 22,
  kRsa = 300,
};

// One cipher with its key, for one thread at a time. An operation that fails, or that the cipher
// lacks, returns false and leaves its output unchanged. Input and output may be the same bytes.
class iencryptMethod {
 public:
  virtual ~iencryptMethod() = default;

  virtual CipherType type() const = 0;

  // AES takes any text and fits it to its key length. RSA takes the numbers n, e (and d for the
  // private key), each as a little-endian u32 byte count and its big-endian bytes.
  virtual bool set_key(plax::ByteView key) = 0;
  virtual bool set_private_key(plax::ByteView key) = 0;
  virtual bool set_iv(plax::ByteView /*iv*/) { return false; }
  // Makes keys for the two setters above, without applying them.
  virtual bool generate_key(plax::Bytes& public_key, plax::Bytes& private_key) const = 0;

  virtual bool encrypt(plax::ByteView plain, plax::Bytes& encrypted) const = 0;
  virtual bool decrypt(plax::ByteView encrypted, plax::Bytes& plain) const = 0;
  bool encrypt_in_place(plax::Bytes& bytes) const { return encrypt(bytes, bytes); }
  bool decrypt_in_place(plax::Bytes& bytes) const { return decrypt(bytes, bytes); }

  // RSA with a key given as PEM text.
  virtual bool encrypt_with_public_key(plax::ByteView /*plain*/, plax::Bytes& /*encrypted*/,
                                       std::string_view /*pem*/) const {
    return false;
  }
  virtual bool decrypt_with_private_key(plax::ByteView /*encrypted*/, plax::Bytes& /*plain*/,
                                        std::string_view /*pem*/) const {
    return false;
  }
};

}  // namespace ENCRYPT

namespace plax {

// Makes the cipher that the session protocol means by a method id, and keeps the latest one.
class EncryptMethodTable {
 public:
  enum MethodId : int {
    kRsa = 1,
    kAes128Ecb = 2,
    kAes256Cbc = 3,
    kAes256Ctr = 4,
    kAes128Xts = 5,
    kAes256Xts = 6,
  };

  // `default_key` is what an AES method holds until its key is set.
  explicit EncryptMethodTable(std::string default_key = "plax-session-key")
      : default_key_(std::move(default_key)) {}

  // The new current method. An unknown id gives null and keeps the current one.
  ENCRYPT::iencryptMethod* create_method(int id);
  ENCRYPT::iencryptMethod* method() const { return method_.get(); }

 private:
  std::string default_key_;
  std::unique_ptr<ENCRYPT::iencryptMethod> method_;
};

// The 16 raw digest bytes; empty when OpenSSL offers no MD5.
Bytes Md5Digest(ByteView bytes);

// Stretches or cuts a key the way every peer does: one under 16 bytes is replaced by its MD5
// digest, and one that is still too short by its hexadecimal text, as often as needed.
Bytes fit_key_length(size_t length, ByteView key);

}  // namespace plax
