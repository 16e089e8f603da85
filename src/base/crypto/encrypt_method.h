// Symmetric ciphers and digests behind one interface. Texts hold raw bytes. Nothing throws or logs,
// and an object is used by one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ubrik {

enum class EncryptMethod {
  kPassThrough = 0,
  kRc4 = 1,
  kRc2Ecb = 10,
  kCast5Ecb = 13,
  kAes128Ecb = 14,
  kAes192Ecb = 15,
  kAes256Ecb = 16,
  kDesEcb = 17,
  kAes128Cbc = 19,
  kAes256Cbc = 20,
  kMd4 = 101,
  kMd5 = 102,
  kSha0 = 103,
  kSha1 = 104,
  kDss = 105,   // SHA-1
  kDss1 = 106,  // SHA-1
};

// A setting that means nothing to a method is accepted and ignored.
class EncryptMethodInterface {
 public:
  struct KeyAndIv {
    std::string key;
    std::string iv;
  };

  virtual ~EncryptMethodInterface() = default;
  virtual EncryptMethod GetMethodType() const = 0;

  // Keys go through FitKeyLength(). A block cipher has one key, IV and padding for both directions;
  // the stream cipher has a key stream for each, which setting its key starts anew.
  virtual bool SetEncryptKey(std::string_view /*key*/) { return true; }
  virtual bool SetDecryptKey(std::string_view key) { return SetEncryptKey(key); }
  // An empty IV is all zeros. With one that is too short, the cipher fails.
  virtual bool SetIv(std::string_view /*iv*/) { return true; }
  // PKCS#7, on at first.
  virtual bool SetPadding(bool /*enabled*/) { return true; }

  // Nothing on failure, which includes a cipher without a key. A digest only encrypts.
  virtual std::optional<std::string> Encrypt(std::string_view data) = 0;
  virtual std::optional<std::string> Decrypt(std::string_view data) = 0;

  // A fresh random key; nothing for a digest.
  virtual std::optional<KeyAndIv> CreateKey() = 0;
};

// Null for a value that names no method.
std::unique_ptr<EncryptMethodInterface> CreateMethod(EncryptMethod type);

}  // namespace ubrik
