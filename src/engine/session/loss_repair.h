// Asks the other members for what their transmissions show missing, and answers their requests
// from our own send histories. Both travel in Command::kRtx datagrams. The NACK pass and the
// answers run on the session thread; what is sent again to us goes to the receive worker of the
// member whose stream it repairs, since a transmission takes its receive calls from one thread,
// and only when that member sent it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "base/log_throttle.h"
#include "engine/protocol/packet_tag.h"
#include "engine/protocol/super_header.h"
#include "engine/qos/qos_encap_layer.h"
#include "engine/recovery/nack_packer.h"
#include "engine/recovery/rtx_packer.h"
#include "engine/session/media_plane.h"
#include "engine/session/media_sender.h"
#include "engine/session/member_table.h"
#include "engine/session/nack_timer.h"
#include "engine/session/repair_rules.h"
#include "engine/session/stream_directory.h"
#include "net/marshal.h"

namespace plax {

// The padding datagram: a kRtx datagram under `header` whose media body holds `tag` and then the
// filler. It is built over `filler`, with one allocation at most; `head` is scratch space that the
// caller keeps from one datagram to the next. False, with the filler unchanged, when the datagram
// would not fit its 16-bit length.
bool make_padding_datagram(const SUPER_HEADER& header, ByteView tag, Bytes& filler,
                           PPN::BlockBuffer& head);

class LossRepair {
 public:
  // `high_stream_paused`: the QoS layer has paused our high stream, and nothing of it is sent
  // again.
  LossRepair(const SessionServices& services, QosEncapLayer& qos, MemberTable& members,
             StreamDirectory& streams, MediaSender& sender,
             std::function<bool()> high_stream_paused);

  void start();
  // Told by a receive worker after it has handed a packet to one of a member's transmissions: the
  // NACK timer sleeps while nothing is missing anywhere, and wakes again once something is.
  void on_received(const Transmission& transmission);
  // Also forgets when the last NACK pass ran, and which streams a NACK has asked a key frame of.
  void stop();
  // A two-party peer of an old version reads only the first packing, for the rest of the call.
  void on_member_version(uint8_t version);
  // Makes the pacer's filler a padding datagram to where media goes, numbered among our NACKs and
  // retransmissions. Runs on the pacer's thread.
  bool make_padding_packet(PacedPacket& packet);

 private:
  void send_nacks();
  // No member's transmission misses anything, or holds packets behind a gap.
  bool nothing_missing() const;
  void handle_repair(const RecvPacket& packet);
  void answer(const std::vector<NackRequest>& requests, bool any_age);
  void answer_video(const std::vector<NackRequest>& requests, bool any_age, int64_t now_ms);
  void answer_audio(const std::vector<NackRequest>& requests, bool any_age);
  // The stream that a request names; 0, which no stream has, when it names none.
  uint32_t requested_ssrc(const NackRequest& request) const;
  void hand_out_retransmissions(uint64_t sender, ByteView payload);
  void send(const std::vector<PackedItem>& items, MediaType type);
  std::shared_ptr<NackPacker> nacks() const;
  std::shared_ptr<RtxPacker> rtx(bool any_age) const;

  SessionContext& context_;
  Route& route_;
  ThreadManager& workers_;
  QosEncapLayer& qos_;
  MemberTable& members_;
  StreamDirectory& streams_;
  MediaSender& sender_;
  const std::function<bool()> high_stream_paused_;
  NackPassClock pass_clock_;
  NackKeyFrameTimes key_frame_times_;  // Session thread.
  // Session thread: the lines that a peer's repair datagrams provoke, each kind with its own
  // count, so that a flood of one holds back no line of another.
  struct RepairLogs {
    LogThrottle unknown_kind;
    LogThrottle nack_for_another;
    LogThrottle still_in_pacer;
    LogThrottle rtx_for_nobody;
    LogThrottle unknown_media;
    LogThrottle rtx_for_another;
  } logs_;
  // Session thread: retransmitted items of a stream that is not the sender's, dropped since the
  // start.
  uint64_t rtx_for_another_dropped_ = 0;
  const std::shared_ptr<PacketTsnAllocator> tags_ = std::make_shared<PacketTsnAllocator>();
  NackTimer nack_timer_;
  PPN::BlockBuffer padding_head_;  // The pacer's thread.

  mutable std::mutex mutex_;  // Guards the packers, which the receive workers use too.
  std::shared_ptr<NackPacker> nacks_ = std::make_shared<NackPacker>(2, tags_);
  std::shared_ptr<RtxPacker> rtx_ = std::make_shared<RtxPacker>(2, tags_);
  std::shared_ptr<RtxPacker> any_age_rtx_ = std::make_shared<RtxPacker>(2, tags_);
};

}  // namespace plax
