#include "base/machine/id_cipher.h"

#include "base/crypto/digest.h"
#include "base/crypto/encrypt_method.h"

namespace plax {
namespace {

constexpr size_t kBlockSize = 16;
constexpr size_t kDigestSize = 16;
constexpr size_t kIdLength = 64;

std::unique_ptr<ubrik::EncryptMethodInterface> make_cipher(std::string_view key) {
  auto cipher = ubrik::CreateMethod(ubrik::EncryptMethod::kAes128Cbc);
  cipher->SetEncryptKey(key);
  cipher->SetPadding(false);
  return cipher;
}

std::string scramble(std::string_view tail) {
  std::string out(tail);
  if (out.size() < 2) return out;
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char>(out[i] ^ out[(i + 1) % out.size()]);
  return out;
}

}  // namespace

std::optional<std::string> CVoDesCrypt::Encrypt(std::string_view text) const {
  const size_t whole = text.size() - text.size() % kBlockSize;
  std::optional<std::string> out = make_cipher(key_)->Encrypt(text.substr(0, whole));
  if (out) *out += scramble(text.substr(whole));
  return out;
}

std::optional<std::string> CVoDesCrypt::Decrypt(std::string_view blocks) const {
  return make_cipher(key_)->Decrypt(blocks);
}

std::optional<std::string> CVoDesCrypt::EncodeIdRecord(std::string_view text) const {
  std::optional<std::string> record = Encrypt(text);
  if (record) record->insert(0, ubrik::MakeMd5Digest(text));
  return record;
}

std::optional<std::string> CVoDesCrypt::DecodeIdRecord(std::string_view record) const {
  if (record.size() < kDigestSize + kIdLength) return std::nullopt;
  return Decrypt(record.substr(kDigestSize, kIdLength));
}

}  // namespace plax
