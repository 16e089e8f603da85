#include "sdk/call/login_state.h"

#include <plax/chat.h>

#include "base/sdk_log.h"

namespace plax {
namespace {

// The first attempt and one more after a time-out.
constexpr int kMaxAttempts = 2;

}  // namespace

void LoginState::Succeeded(const LoginResInfo& result) {
  public_address_ = result.public_ip;
  pending_ = false;
  count_ = 0;
}

LoginState::Outcome LoginState::OnLoginResult(const LoginResInfo& result) {
  if (!pending_) return Outcome::kFirstLogin;
  log_info("[Login]login cb,relogining code {0}, ip {1}", static_cast<uint32_t>(result.code),
           result.public_ip);
  if (result.code == LoginResInfo::kTimeout && count_ < kMaxAttempts && relogin_()) {
    ++count_;
    log_info("[Login]relogin timeout,and begin relogin {0}", count_);
    return Outcome::kRetrying;
  }
  if (result.code == LoginResInfo::kOk) {
    Succeeded(result);
    return Outcome::kReloggedIn;
  }
  return Outcome::kFailed;
}

LoginState::Outcome LoginState::OnSelfRelogin(const LoginResInfo& result) {
  log_info("[Login]qal relogin cb,relogining code {0}, ip {1}", result.code, result.public_ip);
  if (result.code != LoginResInfo::kOk) return Outcome::kFailed;
  Succeeded(result);
  return Outcome::kReloggedIn;
}

std::optional<int> LoginState::OnDisconnect(DisconnectReason reason, bool meeting) {
  if (pending_) return std::nullopt;
  if (meeting && reason == DisconnectReason::kRelayLost && relogin_()) {
    count_ = 1;
    pending_ = true;
    log_info("disconnect code:{0},and begin relogin", reason);
    return std::nullopt;
  }
  switch (reason) {
    case DisconnectReason::kChannelClosed:
      return PLAX_CHAT_CHANNEL_CLOSED;
    case DisconnectReason::kKickedOut:
      return PLAX_CHAT_KICKED;
    default:
      return PLAX_CHAT_DISCONNECTED;
  }
}

bool LoginState::OnNetIpChange(const std::string& address, bool force) {
  log_info("net ip change cb {0}, force {1}, already relogin {2}", address, force, pending_);
  if (pending_) return false;
  if (address == public_address_ && !force) return false;
  if (!relogin_()) return false;
  count_ = 1;
  pending_ = true;
  log_info("begin relogin");
  return true;
}

}  // namespace plax
