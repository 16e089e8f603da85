#include "base/crypto/encrypt_method.h"

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <climits>

#include "base/bytes.h"
#include "base/crypto/digest.h"
#include "base/crypto/openssl_ptr.h"

namespace ubrik {
namespace {

using plax::byte_view;
using Result = std::optional<std::string>;
using Cipher = plax::OpensslPtr<EVP_CIPHER, EVP_CIPHER_free>;
using Context = plax::OpensslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

enum class Direction { kDecrypt = 0, kEncrypt = 1 };

// The old algorithms live in the legacy provider. Loading that into the default context would
// change what the host's own use of the crypto library accepts.
OSSL_LIB_CTX* library_context() {
  static OSSL_LIB_CTX* const context = [] {
    OSSL_LIB_CTX* created = OSSL_LIB_CTX_new();
    if (created) {
      OSSL_PROVIDER_load(created, "default");
      OSSL_PROVIDER_load(created, "legacy");
    }
    return created;
  }();
  return context;
}

uint8_t* writable(std::string& text) {
  return reinterpret_cast<uint8_t*>(text.data());
}

class Dummy_Encrypt final : public EncryptMethodInterface {
 public:
  EncryptMethod GetMethodType() const override { return EncryptMethod::kPassThrough; }
  Result Encrypt(std::string_view data) override { return std::string(data); }
  Result Decrypt(std::string_view data) override { return std::string(data); }
  std::optional<KeyAndIv> CreateKey() override { return KeyAndIv{"nil", "nil"}; }
};

class OpensslCipher : public EncryptMethodInterface {
 public:
  OpensslCipher(EncryptMethod type, const char* name)
      : type_(type), cipher_(EVP_CIPHER_fetch(library_context(), name, nullptr)) {}

  EncryptMethod GetMethodType() const override { return type_; }

  std::optional<KeyAndIv> CreateKey() override {
    std::string random(32, '\0');
    if (RAND_bytes(writable(random), static_cast<int>(random.size())) != 1) return std::nullopt;
    const std::string key = MakeMd5Digest(random);
    return KeyAndIv{key, key};
  }

 protected:
  // Null on failure.
  Context Begin(Direction direction, std::string_view key, std::string iv) const {
    if (!cipher_) return nullptr;
    const size_t key_size = EVP_CIPHER_get_key_length(cipher_.get());
    const size_t iv_size = EVP_CIPHER_get_iv_length(cipher_.get());
    const std::string fitted = FitKeyLength(key_size, key);
    if (iv.empty()) iv.resize(iv_size);
    Context context(EVP_CIPHER_CTX_new());
    if (!context || fitted.size() < key_size || iv.size() < iv_size ||
        !EVP_CipherInit_ex(context.get(), cipher_.get(), nullptr, byte_view(fitted).data(),
                           byte_view(iv).data(), static_cast<int>(direction))) {
      return nullptr;
    }
    return context;
  }

  static Result Process(const Context& context, std::string_view data) {
    if (!context || data.size() > INT_MAX - 2 * EVP_MAX_BLOCK_LENGTH) return std::nullopt;
    std::string out(data.size() + 2 * EVP_MAX_BLOCK_LENGTH, '\0');
    int body = 0;
    int tail = 0;
    if (!EVP_CipherUpdate(context.get(), writable(out), &body, byte_view(data).data(),
                          static_cast<int>(data.size())) ||
        (EVP_CIPHER_CTX_get_block_size(context.get()) > 1 &&
         !EVP_CipherFinal_ex(context.get(), writable(out) + body, &tail))) {
      return std::nullopt;
    }
    out.resize(body + tail);
    return out;
  }

 private:
  const EncryptMethod type_;
  const Cipher cipher_;
};

class Openssl_Encrypt_Symmetry_Key final : public OpensslCipher {
 public:
  using OpensslCipher::OpensslCipher;

  bool SetEncryptKey(std::string_view key) override {
    key_ = key;
    return true;
  }
  bool SetIv(std::string_view iv) override {
    iv_ = iv;
    return true;
  }
  bool SetPadding(bool enabled) override {
    padding_ = enabled;
    return true;
  }
  Result Encrypt(std::string_view data) override { return Run(Direction::kEncrypt, data); }
  Result Decrypt(std::string_view data) override { return Run(Direction::kDecrypt, data); }

 private:
  Result Run(Direction direction, std::string_view data) const {
    if (!key_) return std::nullopt;
    const Context context = Begin(direction, *key_, iv_);
    if (context) EVP_CIPHER_CTX_set_padding(context.get(), padding_);
    return Process(context, data);
  }

  std::optional<std::string> key_;
  std::string iv_;
  bool padding_ = true;
};

class Openssl_Encrypt_Stream final : public OpensslCipher {
 public:
  using OpensslCipher::OpensslCipher;

  bool SetEncryptKey(std::string_view key) override {
    encryption_ = Begin(Direction::kEncrypt, key, {});
    return encryption_ != nullptr;
  }
  bool SetDecryptKey(std::string_view key) override {
    decryption_ = Begin(Direction::kDecrypt, key, {});
    return decryption_ != nullptr;
  }
  Result Encrypt(std::string_view data) override { return Process(encryption_, data); }
  Result Decrypt(std::string_view data) override { return Process(decryption_, data); }

 private:
  Context encryption_;
  Context decryption_;
};

class Openssl_Encrypt_Hash final : public EncryptMethodInterface {
 public:
  Openssl_Encrypt_Hash(EncryptMethod type, const char* name) : type_(type), name_(name) {}

  EncryptMethod GetMethodType() const override { return type_; }

  Result Encrypt(std::string_view data) override {
    if (type_ == EncryptMethod::kSha0) return MakeSha0Digest(data);
    std::string digest(EVP_MAX_MD_SIZE, '\0');
    size_t size = 0;
    if (!EVP_Q_digest(library_context(), name_, nullptr, data.data(), data.size(), writable(digest),
                      &size)) {
      return std::nullopt;
    }
    return digest.substr(0, size);
  }
  Result Decrypt(std::string_view) override { return std::nullopt; }
  std::optional<KeyAndIv> CreateKey() override { return std::nullopt; }

 private:
  const EncryptMethod type_;
  const char* const name_;
};

}  // namespace

std::unique_ptr<EncryptMethodInterface> CreateMethod(EncryptMethod type) {
  const auto block = [type](const char* name) {
    return std::make_unique<Openssl_Encrypt_Symmetry_Key>(type, name);
  };
  const auto hash = [type](const char* name) {
    return std::make_unique<Openssl_Encrypt_Hash>(type, name);
  };
  using enum EncryptMethod;
  switch (type) {
    case kPassThrough:
      return std::make_unique<Dummy_Encrypt>();
    case kRc4:
      return std::make_unique<Openssl_Encrypt_Stream>(type, "RC4");
    case kRc2Ecb:
      return block("RC2-ECB");
    case kCast5Ecb:
      return block("CAST5-ECB");
    case kAes128Ecb:
      return block("AES-128-ECB");
    case kAes192Ecb:
      return block("AES-192-ECB");
    case kAes256Ecb:
      return block("AES-256-ECB");
    case kDesEcb:
      return block("DES-ECB");
    case kAes128Cbc:
      return block("AES-128-CBC");
    case kAes256Cbc:
      return block("AES-256-CBC");
    case kMd4:
      return hash("MD4");
    case kMd5:
      return hash("MD5");
    case kSha0:
      return hash("SHA0");
    case kSha1:
    case kDss:
    case kDss1:
      return hash("SHA1");
  }
  return nullptr;
}

}  // namespace ubrik
