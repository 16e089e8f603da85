#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace plax {

// The cipher of the identifier store: AES-128-CBC, despite the name. The zero IV and the keyless
// tail belong to the file's format.
class CVoDesCrypt {
 public:
  explicit CVoDesCrypt(std::string key) : key_(std::move(key)) {}

  // Keeps the length: whole blocks are enciphered and the bytes after them only scrambled.
  std::optional<std::string> Encrypt(std::string_view text) const;
  // Takes whole blocks only.
  std::optional<std::string> Decrypt(std::string_view blocks) const;

  // The text's MD5 digest and its ciphertext.
  std::optional<std::string> EncodeIdRecord(std::string_view text) const;
  // The 64 characters of an identifier; nothing for a record too short to hold one.
  std::optional<std::string> DecodeIdRecord(std::string_view record) const;

 private:
  std::string key_;
};

}  // namespace plax
