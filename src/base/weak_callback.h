// Callbacks that do nothing once the object that made them is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace ubrik {

struct WeakFlagState;

// The link from a callback to its owner. A default-made flag has expired.
class WeakFlag {
 public:
  // While one of these is true, the owner's RevokeWeakCallbacks() on another thread does not
  // return.
  class Use {
   public:
    explicit Use(const WeakFlag& flag);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    explicit operator bool() const;

   private:
    std::shared_ptr<WeakFlagState> state_;
  };

  WeakFlag() = default;
  bool expired() const;

 private:
  friend class SupportWeakCallback;
  std::shared_ptr<WeakFlagState> state_;
  uint64_t generation_ = 0;
};

// Calls F while the owner lives. Afterwards a call does nothing and its result is 0 (or empty).
template <typename F>
class WeakCallback {
 public:
  WeakCallback(WeakFlag flag, F function)
      : flag_(std::move(flag)), function_(std::move(function)) {}

  // A conversion, so that a repeated task can take any weak closure.
  template <typename G>
  WeakCallback(const WeakCallback<G>& other) : flag_(other.flag_), function_(other.function_) {}

  template <typename... Args>
  std::invoke_result_t<F&, Args...> operator()(Args&&... args) const {
    const WeakFlag::Use use(flag_);
    if (!use) return std::invoke_result_t<F&, Args...>();
    return std::invoke(function_, std::forward<Args>(args)...);
  }

  bool Expired() const { return flag_.expired(); }

 private:
  template <typename>
  friend class WeakCallback;

  WeakFlag flag_;
  mutable F function_;
};

// Base of objects that hand out weak callbacks. Thread-safe.
//
// A class whose callbacks run on other threads than the one that destroys it calls
// RevokeWeakCallbacks() first thing in its destructor. This base does so too, but by then the
// derived members are gone.
class SupportWeakCallback {
 public:
  SupportWeakCallback();
  virtual ~SupportWeakCallback();
  SupportWeakCallback(const SupportWeakCallback&) = delete;
  SupportWeakCallback& operator=(const SupportWeakCallback&) = delete;

  WeakFlag GetWeakFlag() const;

  // Ties any callable to this object: `PostTask(id, MakeWeakClosure([this] { ... }))`.
  template <typename F>
  WeakCallback<std::decay_t<F>> MakeWeakClosure(F&& function) const {
    return {GetWeakFlag(), std::forward<F>(function)};
  }

  // Calls `object->method(bound..., arguments of the call...)`; `bound` is copied now.
  template <typename Method, typename Object, typename... Bound>
  auto MakeWeakCallback(Method method, Object* object, Bound&&... bound) const {
    return MakeWeakClosure(std::bind_front(method, object, std::forward<Bound>(bound)...));
  }

 protected:
  // Ends all callbacks for good, and waits for those running on other threads; so do not hold a
  // lock that they take. May be called from inside a callback.
  void RevokeWeakCallbacks();

  // Ends the callbacks made so far without waiting. Those made afterwards work.
  void CancelWeakCallbacks();
  bool HasWeakCallbacks() const;

 private:
  const std::shared_ptr<WeakFlagState> state_;
};

// A member that ties callbacks to one activity of its owner, so that they can be cancelled
// together.
class WeakCallbackFlag final : public SupportWeakCallback {
 public:
  void Cancel() { CancelWeakCallbacks(); }
  // Whether a callback was made since the last Cancel().
  bool HasUsed() const { return HasWeakCallbacks(); }
};

// `MakeWeakCallback` as a free function, for an object that derives publicly.
template <typename Object, typename Method, typename... Bound>
auto MakeWeakMethodCallback(Object* object, Method method, Bound&&... bound) {
  return object->MakeWeakCallback(method, object, std::forward<Bound>(bound)...);
}

}  // namespace ubrik
