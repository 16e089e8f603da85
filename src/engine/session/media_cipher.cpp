/*
 * Encrypts and decrypts media payloads with one AES method, set up once with its key and given a
 * fresh IV for every call. Sealing splits off the clear head, runs the rest through the cipher and
 * puts the head back in front; unsealing mirrors it, so both ends must use the same seed and head
 * length. Failures come back as an empty optional.
 */
#include "engine/session/media_cipher.h"

#include "base/engine_log.h"
#include "base/string_util.h"

namespace plax {
namespace {

constexpr size_t kXtsBlockBytes = 16;
constexpr std::string_view kPadDigits = "0123456789abcdef";

bool is_aes_method(uint32_t type) {
  return type >= EncryptMethodTable::kAes128Ecb && type <= EncryptMethodTable::kAes256Xts;
}

// The pad length that a pad character stands for; nothing for a byte that no peer writes.
std::optional<size_t> pad_length(uint8_t last) {
  const size_t digit = kPadDigits.find(static_cast<char>(last));
  if (digit == std::string_view::npos) return std::nullopt;
  // The digit's index is one less than the length: '0' means 1 and 'f' means 16.
  return digit + 1;
}

}  // namespace

MediaCipher::MediaCipher(uint32_t type, const std::string& key) {
  if (!is_aes_method(type)) return;
  method_ = table_.create_method(static_cast<int>(type));
  // A refused key leaves the same state as an unsupported type, so later calls need only the null
  // check.
  if (method_ && !method_->set_key(byte_view(key))) method_ = nullptr;
}

// Needs a non-null method_, which both callers check first.
bool MediaCipher::pads() const {
  const auto type = method_->type();
  return type == ENCRYPT::CipherType::kAes128Xts || type == ENCRYPT::CipherType::kAes256Xts;
}

// The caller holds mutex_, as the IV stays in the shared method until the operation runs. Seed 255
// is hashed as the text "ff", without leading zeros.
void MediaCipher::set_iv(uint32_t seed) const {
  method_->set_iv(Md5Digest(byte_view(ubrik::StringPrintf("%x", seed))));
}

std::optional<Bytes> MediaCipher::encrypt(uint32_t seed, ByteView plain) const {
  const std::lock_guard lock(mutex_);
  Bytes encrypted;
  if (method_) {
    set_iv(seed);
    Bytes padded = to_bytes(plain);
    if (pads()) {
      // From 1 to 16, never 0: 20 bytes get 12 of 'b', and 32 bytes get a whole block of 'f', so
      // the receiver has a pad to strip every time.
      const size_t pad = kXtsBlockBytes - padded.size() % kXtsBlockBytes;
      padded.insert(padded.end(), pad, static_cast<uint8_t>(kPadDigits[pad - 1]));
    }
    if (method_->encrypt(padded, encrypted)) return encrypted;
  }
  ELOG(kError, "[encryption] encrypt failed! please check!");
  return std::nullopt;
}

std::optional<Bytes> MediaCipher::decrypt(uint32_t seed, ByteView encrypted) const {
  const std::lock_guard lock(mutex_);
  Bytes plain;
  if (method_) {
    set_iv(seed);
    if (method_->decrypt(encrypted, plain)) {
      if (!pads()) return plain;
      // A wrong key gives noise, whose last byte is rarely a pad character.
      const auto pad = plain.empty() ? std::nullopt : pad_length(plain.back());
      // Keeps the subtraction from wrapping below zero.
      if (pad && *pad <= plain.size()) {
        plain.resize(plain.size() - *pad);
        return plain;
      }
    }
  }
  ELOG(kError, "[encryption] decrypt failed! please check!");
  return std::nullopt;
}

MediaCiphers MediaCiphers::make(uint32_t type, const std::string& key) {
  if (type == 0) return {};
  // Separate ciphers give audio and video their own lock and IV, so neither waits for the other.
  // An unsupported type still counts as on, and its operations fail.
  return {std::make_shared<MediaCipher>(type, key), std::make_shared<MediaCipher>(type, key)};
}

std::optional<Bytes> seal(const MediaCipher& cipher, uint32_t seed, size_t clear_bytes,
                          ByteView bytes) {
  if (bytes.size() < clear_bytes) return std::nullopt;
  auto sealed = cipher.encrypt(seed, bytes.subspan(clear_bytes));
  if (!sealed) return std::nullopt;
  sealed->insert(sealed->begin(), bytes.begin(), bytes.begin() + clear_bytes);
  return sealed;
}

std::optional<Bytes> unseal(const MediaCipher& cipher, uint32_t seed, size_t clear_bytes,
                            ByteView bytes) {
  if (bytes.size() < clear_bytes) return std::nullopt;
  auto plain = cipher.decrypt(seed, bytes.subspan(clear_bytes));
  if (!plain) return std::nullopt;
  plain->insert(plain->begin(), bytes.begin(), bytes.begin() + clear_bytes);
  return plain;
}

}  // namespace plax
