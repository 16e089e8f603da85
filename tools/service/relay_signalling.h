// The service end of publish/subscribe: answers each member's requests, and pushes the resulting
// lists to the others.
#pragma once

#include <cstdint>

#include "service/relay_channel.h"

namespace plax::service {

class RelaySignalling {
 public:
  // Other than 0, every request is answered with this code and has no effect.
  void set_refusal_code(uint32_t code) { refusal_code_ = code; }
  // Goes out as "maxBw" with the pushes that follow; 0 for none.
  void set_bandwidth_limit(uint32_t kbps) { bandwidth_limit_kbps_ = kbps; }

  // The client has started a fresh conversation. Pushes wait until it speaks.
  static void restart(Member& member);
  static void on_connect(Member& member);
  void on_data(Channel& channel, Member& member, const Incoming& incoming) const;

  // Both lists, to every member.
  void push_all(Channel& channel) const;

  // Sends what is due. Call it every CKcpConn::kUpdateIntervalMs.
  static void update(Channel& channel, int64_t now_us);

 private:
  void dispatch(Channel& channel, Member& member, const CommandEnvelope& command,
                int64_t now_us) const;
  void on_publish(Channel& channel, Member& member, const PlaxPublishMsg& request) const;
  void on_subscribe(Channel& channel, Member& member, const PlaxSubscribeMsg& request) const;
  static void push_publications(Channel& channel, Member& to);
  void push_subscriptions(Channel& channel, Member& to) const;

  uint32_t refusal_code_ = 0;
  uint32_t bandwidth_limit_kbps_ = 0;
};

}  // namespace plax::service
