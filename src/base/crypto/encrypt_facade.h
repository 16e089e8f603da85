#pragma once

#include <map>
#include <memory>
#include <vector>

#include "base/crypto/encrypt_method.h"

namespace ubrik {

// Forwards to the method selected last, and fails while there is none. Methods are kept, so that
// switching back to one finds its key and stream state unchanged.
class Encrypt_Impl final : public EncryptMethodInterface {
 public:
  // False, and the selection stays, for a value that names no method.
  bool SetMethod(EncryptMethod type);
  // The kept methods, in ascending order.
  std::vector<EncryptMethod> GetMethods() const;
  // Replaces a kept method of the same type; false for null.
  bool AddMethod(std::shared_ptr<EncryptMethodInterface> method);
  // The selection stays.
  void RemoveMethod(EncryptMethod type) { methods_.erase(type); }

  EncryptMethod GetMethodType() const override {
    return current_ ? current_->GetMethodType() : EncryptMethod::kPassThrough;
  }
  bool SetEncryptKey(std::string_view key) override {
    return current_ && current_->SetEncryptKey(key);
  }
  bool SetDecryptKey(std::string_view key) override {
    return current_ && current_->SetDecryptKey(key);
  }
  bool SetIv(std::string_view iv) override { return current_ && current_->SetIv(iv); }
  bool SetPadding(bool enabled) override { return current_ && current_->SetPadding(enabled); }
  std::optional<std::string> Encrypt(std::string_view data) override {
    return current_ ? current_->Encrypt(data) : std::nullopt;
  }
  std::optional<std::string> Decrypt(std::string_view data) override {
    return current_ ? current_->Decrypt(data) : std::nullopt;
  }
  std::optional<KeyAndIv> CreateKey() override {
    return current_ ? current_->CreateKey() : std::nullopt;
  }

 private:
  std::map<EncryptMethod, std::shared_ptr<EncryptMethodInterface>> methods_;
  std::shared_ptr<EncryptMethodInterface> current_;
};

}  // namespace ubrik
