#pragma once

#include <memory>

namespace ubrik {

// Base of objects that hand out shared or weak pointers to themselves.
class voobject : public std::enable_shared_from_this<voobject> {
 public:
  virtual ~voobject() = default;

  // Throws std::bad_weak_ptr unless a shared pointer owns the object.
  template <typename Derived>
  std::shared_ptr<Derived> shared_as() {
    return std::static_pointer_cast<Derived>(shared_from_this());
  }
};

}  // namespace ubrik
