// The figures of an ending call, for the log and for the logout notice.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "engine/protocol/relay_messages.h"
#include "engine/protocol/session_config.h"

namespace plax {

// The relay's reports, in a meeting's refresh answers, of our packets that it missed, summed over
// the call. The weighted video sum counts a lost key-frame packet as 11/10 of one.
struct RelayLossSums {
  static constexpr int32_t kNone = -1;

  void add(const TurnRefreshMultiRes& report);
  bool any() const { return weighted_audio != kNone; }

  uint32_t audio = 0;
  uint32_t video = 0;
  int32_t weighted_audio = kNone;
  int32_t weighted_video = kNone;
  uint32_t time_gap = 0;  // Of the periods that the reports cover, as the relay counts them.
};

struct CallSummary {
  struct FromMember {
    uint32_t lost = 0;
    uint32_t received = 0;
  };
  struct Medium {
    uint64_t packets_sent = 0;
    uint64_t packets_received = 0;
    // Our packets that the peer reported missing or, in a meeting, the relay.
    uint32_t reported_lost = 0;
    int mean_up_loss_percent = -1;
    std::map<uint64_t, FromMember> from_members;
  };
  struct ArqTraffic {
    uint64_t packets = 0;
    uint64_t items = 0;
  };
  struct Arq {
    ArqTraffic nack_sent;
    ArqTraffic nack_received;
    ArqTraffic rtx_sent;
    ArqTraffic rtx_received;
  };

  uint64_t duration_ms = 0;
  uint64_t bytes_out = 0;
  uint64_t bytes_in = 0;
  uint64_t turn_flow = 0;  // Bytes of media sent.
  uint32_t mean_rtt_ms = 0;
  Medium audio;
  Medium video;
  RelayLossSums relay_loss;
  std::optional<Arq> arq;  // Nothing when retransmission is off.
};

void log_call_summary(const CallSummary& summary);

// Playout figures that cannot be true are sent as 0.
TurnLogoutNew_2 make_logout_notice(const CallSummary& summary, const LogoutReq& playout,
                                   const SessionConfig& config, bool bypass_live);

}  // namespace plax
