// The relay's protocol: logins, keep-alives and forwarding, for all of its addresses at once. It
// does no I/O and is not thread-safe; Relay supplies sockets, links, timers and the lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "service/relay_channel.h"
#include "service/relay_signalling.h"

namespace plax::service {

class RelayCore {
 public:
  static constexpr int kFeedbackIntervalMs = 100;
  static constexpr int kMemberTimeoutMs = 30'000;
  // Members in all channels, unless the login policy says otherwise.
  static constexpr size_t kDefaultMaxMembers = 1024;
  // The answer to a third member of a two-party call, or to one more than the policy's most.
  static constexpr uint32_t kFull = 503;

  struct LoginPolicy {
    uint32_t code = LoginResInfo::kOk;         // Any other refuses every login.
    std::map<std::string, std::string> props;  // Laid over those of a good answer.
    size_t max_members = kDefaultMaxMembers;
    size_t two_party_members = 2;
  };

  explicit RelayCore(uint8_t signalling_mask) : signalling_mask_(signalling_mask) {}
  RelayCore(const RelayCore&) = delete;
  RelayCore& operator=(const RelayCore&) = delete;

  // Drops what is malformed, or not from the address that its sender logged in from.
  void on_datagram(const Incoming& incoming);
  // Every CKcpConn::kUpdateIntervalMs.
  void update_signalling(int64_t now_us);
  // Every kFeedbackIntervalMs.
  void tick(int64_t now_us);
  std::vector<Outgoing> take_outgoing() { return std::exchange(outbox_, {}); }

  LoginPolicy& login_policy() { return login_policy_; }
  RelaySignalling& signalling() { return signalling_; }
  void for_each_member(const std::function<void(const Channel&, Member&)>& visit);
  // Call it after changing who is active or what the pushes say.
  void push_lists();
  // As after kMemberTimeoutMs of silence: the member's record goes, in every channel.
  void forget(uint64_t uid);

 private:
  void on_login(const Incoming& incoming);
  uint32_t admit(const Incoming& incoming, const TurnReq_1& request) const;
  Member& enrol(Channel& channel, uint64_t uid, const std::string& identity_text);
  void on_member_datagram(Channel& channel, Member& member, const Incoming& incoming);
  void on_logout(Channel& channel, const Member& member, const Incoming& incoming);

  const uint8_t signalling_mask_;
  LoginPolicy login_policy_;
  RelaySignalling signalling_;
  std::vector<Outgoing> outbox_;
  std::map<uint64_t, Channel> channels_;  // By the low 48 bits of their ids; none is empty.
  uint32_t last_svr_uid_ = 0;
};

}  // namespace plax::service
