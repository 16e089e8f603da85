// The re-login state of a call: which engine events start a new login, how many attempts one
// gets, and which end the call with what code. It waits for the engine's results and has no timer.
// Belongs to the call's thread.
#pragma once

#include <plax/engine_types.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace plax {

class LoginState {
 public:
  // Asks the engine to log in again; false when it refused.
  using Relogin = std::function<bool()>;

  enum class Outcome {
    kFirstLogin,  // Not re-logging in: the caller reports the result and starts the media.
    kReloggedIn,  // Publish and subscribe again; nothing is reported.
    kRetrying,
    kFailed,  // Report PLAX_CHAT_DISCONNECTED; the call ends.
  };

  explicit LoginState(Relogin relogin) : relogin_(std::move(relogin)) {}

  Outcome OnLoginResult(const LoginResInfo& result);
  // The engine logged in again by itself.
  Outcome OnSelfRelogin(const LoginResInfo& result);
  // The code that ends the call, or nothing when a re-login began or one runs.
  std::optional<int> OnDisconnect(DisconnectReason reason, bool meeting);
  // True when a re-login began.
  bool OnNetIpChange(const std::string& address, bool force);

  bool relogin_pending() const { return pending_; }
  int relogin_count() const { return count_; }
  void set_public_address(std::string address) { public_address_ = std::move(address); }

 private:
  void Succeeded(const LoginResInfo& result);

  const Relogin relogin_;
  bool pending_ = false;
  int count_ = 0;
  std::string public_address_;
};

}  // namespace plax
