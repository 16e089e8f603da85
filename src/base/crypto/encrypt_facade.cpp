#include "base/crypto/encrypt_facade.h"

namespace ubrik {

bool Encrypt_Impl::SetMethod(EncryptMethod type) {
  if (!methods_.contains(type) && !AddMethod(CreateMethod(type))) return false;
  current_ = methods_.at(type);
  return true;
}

std::vector<EncryptMethod> Encrypt_Impl::GetMethods() const {
  std::vector<EncryptMethod> types;
  types.reserve(methods_.size());
  for (const auto& [type, method] : methods_) types.push_back(type);
  return types;
}

bool Encrypt_Impl::AddMethod(std::shared_ptr<EncryptMethodInterface> method) {
  if (!method) return false;
  const EncryptMethod type = method->GetMethodType();
  methods_[type] = std::move(method);
  return true;
}

}  // namespace ubrik
