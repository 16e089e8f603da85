/*
 * Plays the receiving end of live pushes over UDP. on_datagram finds or creates the sender's Push,
 * answers logins and keep-alives, and passes media, fresh or resent, through on_media to the
 * arrival record, the loss tracker and the assembler. A timer runs tick, which sends feedback and
 * NACKs, then collects finished frames into video_ and audio_ and writes them out. The datagram
 * callback, the timer and the public accessors share this state under mutex_; the private helpers
 * expect the caller to hold it.
 */
#include "service/live_server.h"

#include <fstream>

#include "base/clock.h"
#include "base/sequence_unwrapper.h"
#include "engine/congestion/delay_based_bwe.h"
#include "engine/protocol/live_packets.h"
#include "engine/protocol/media_messages.h"
#include "engine/protocol/wire.h"
#include "engine/recovery/nack_packer.h"
#include "engine/recovery/rtx_packer.h"

namespace plax::service {
namespace {

using PLAX_UDP_LIVE::PacketType;
using PLAX_UDP_LIVE::PlaxUDPLiveHeader;

// Often enough for several tries within the time that a pusher keeps video for resending.
constexpr int64_t kNackIntervalMs = 80;
// Measured from when the gap was noticed, not from the last request.
constexpr int64_t kNackGiveUpMs = 3000;
constexpr int64_t kAudioTagBytes = 2;  // 0xAF 0x01 before the AAC frame.

// The numbers one medium has missed, and when each was last asked for.
struct LossTracker {
  // A jump in the numbers marks everything between as missing; a late or resent packet clears its
  // own entry. Since highest starts at -1, a first packet numbered 3 marks 0, 1 and 2 as missing.
  void on_packet(int64_t seq, int64_t now_ms) {
    if (seq > highest) {
      // An asked_ms of 0 means not asked yet, which makes the number due at the next call once the
      // clock is past kNackIntervalMs.
      for (int64_t gap = highest + 1; gap < seq; ++gap) missing.emplace(gap, Asked{now_ms, 0});
      highest = seq;
    }
    missing.erase(seq);
  }
  // Returns the numbers to ask for now and stamps them as asked, so the caller must send what it
  // gets. Called every 100 ms, the 80 ms spacing lets a number be asked for at each tick, even if
  // a tick comes up to 20 ms early.
  std::vector<uint32_t> due(int64_t now_ms) {
    std::vector<uint32_t> sequences;
    for (auto it = missing.begin(); it != missing.end();) {
      if (now_ms - it->second.since_ms > kNackGiveUpMs) {
        it = missing.erase(it);
        continue;
      }
      if (now_ms - it->second.asked_ms >= kNackIntervalMs) {
        it->second.asked_ms = now_ms;
        sequences.push_back(static_cast<uint32_t>(it->first));
      }
      ++it;
    }
    return sequences;
  }

  struct Asked {
    int64_t since_ms;
    int64_t asked_ms;
  };
  int64_t highest = -1;  // Each medium counts from 0.
  std::map<int64_t, Asked> missing;
};

Bytes server_datagram(PacketType type, uint64_t cid, ByteView body) {
  PlaxUDPLiveHeader header;
  header.type = type;
  header.cid = cid;
  return wire::make_datagram(header, body);
}

}  // namespace

// What the server keeps for one sender address. Audio, video and resent packets are numbered
// separately, hence an unwrapper for each; loss is tracked for audio and video only.
struct LiveServer::Push {
  uint32_t cid = 0;
  PLAX_DelayBasedBwe arrivals;
  SequenceUnwrapper video_seq;
  SequenceUnwrapper audio_seq;
  SequenceUnwrapper rtx_seq;
  LossTracker video_loss;
  LossTracker audio_loss;
  LiveMediaAssembler video;
  LiveMediaAssembler audio;
  // Shared by both packers below, so it must be declared before them.
  std::shared_ptr<PacketTsnAllocator> tags = std::make_shared<PacketTsnAllocator>();
  NackPacker nacks{2, tags};
  RtxPacker rtx{2, tags};
};

LiveServer::LiveServer(Environment& environment)
    : LiveServer(environment.loop, environment.free_address(), environment.options.seed) {
  set_link(environment.options.link);
}

LiveServer::LiveServer(Net::EventLoop& loop, const Net::InetAddress& local, uint64_t seed)
    : udp_(loop, local, seed, std::bind_front(&LiveServer::on_datagram, this)), timer_(loop) {
  // Started in the body, when the members that tick uses have all been constructed.
  timer_.start(kFeedbackIntervalMs, [this] { tick(); });
}

LiveServer::~LiveServer() {
  timer_.stop();
}

void LiveServer::set_connect_code(uint16_t code) {
  std::lock_guard lock(mutex_);
  connect_code_ = code;
}

void LiveServer::set_silent(bool silent) {
  std::lock_guard lock(mutex_);
  silent_ = silent;
}

// Goes to every address that has sent a live datagram, logged in or not; without an answered login
// the cid is 0. set_silent does not hold it back.
void LiveServer::send_stop_notice() {
  std::lock_guard lock(mutex_);
  for (const auto& [address, push] : pushes_) {
    udp_.send_to(address, server_datagram(PacketType::kStopNotice, push->cid, Bytes{0, 0}));
  }
}

// The folder must exist, as opening a file in it does not create it. Frames that tick has already
// collected are not written afterwards.
void LiveServer::record_to(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  folder_ = folder;
}

std::vector<LiveLogin> LiveServer::logins() const {
  std::lock_guard lock(mutex_);
  return logins_;
}

std::vector<LiveFrame> LiveServer::video_frames() const {
  std::lock_guard lock(mutex_);
  return video_;
}

std::vector<LiveFrame> LiveServer::audio_frames() const {
  std::lock_guard lock(mutex_);
  return audio_;
}

uint64_t LiveServer::datagrams() const {
  std::lock_guard lock(mutex_);
  return datagrams_;
}

uint64_t LiveServer::padding_datagrams() const {
  std::lock_guard lock(mutex_);
  return padding_;
}

uint64_t LiveServer::retransmissions() const {
  std::lock_guard lock(mutex_);
  return retransmissions_;
}

Bytes LiveServer::first_datagram(uint8_t type) const {
  std::lock_guard lock(mutex_);
  const auto found = first_datagrams_.find(type);
  return found == first_datagrams_.end() ? Bytes{} : found->second;
}

void LiveServer::on_datagram(const Net::InetAddress& sender, ByteView datagram) {
  if (!PLAX_UDP_LIVE::is_live_datagram(datagram)) return;
  PPN::Unpack unpack(datagram);
  const auto header = wire::read<PlaxUDPLiveHeader>(unpack);
  const int64_t now = now_ms();
  std::lock_guard lock(mutex_);
  // Counting and keeping the first datagram come before any check of silent_, so a silent server
  // still shows what reached it.
  ++datagrams_;
  first_datagrams_.try_emplace(static_cast<uint8_t>(header.type), to_bytes(datagram));
  // Any live datagram creates the push, even media that comes before a login.
  auto& slot = pushes_[sender];
  if (!slot) slot = std::make_unique<Push>();
  Push& push = *slot;
  switch (header.type) {
    case PacketType::kConnectReq: {
      const auto request = wire::read<PLAX_UDP_LIVE::UdpliveConnectReq>(unpack);
      const auto& props = request.props.entries;
      const auto prop = [&](const char* key) {
        const auto found = props.find(key);
        return found == props.end() ? std::string() : found->second;
      };
      // Logged before the silent check, and once per request, so a client's repeated tries show up
      // as several entries.
      logins_.push_back({request.url, request.token, prop("token_type"), prop("device_id")});
      if (silent_) return;
      // A repeated login keeps its cid; 0 stands for none given yet. The cid is assigned even when
      // connect_code_ is a refusal.
      if (push.cid == 0) push.cid = next_cid_++;
      PLAX_UDP_LIVE::UdpliveConnectRes answer;
      answer.code = connect_code_;
      answer.cid = push.cid;
      // The header repeats the cid that the client sent, while the body carries the one assigned
      // here.
      udp_.send_to(sender,
                   server_datagram(PacketType::kConnectRes, header.cid, PPN::serialize(answer)));
      return;
    }
    case PacketType::kKeepaliveReq: {
      if (silent_) return;
      PLAX_UDP_LIVE::UdpliveKeepaliveRes answer;
      udp_.send_to(sender,
                   server_datagram(PacketType::kKeepaliveRes, header.cid, PPN::serialize(answer)));
      return;
    }
    case PacketType::kAudio:
    case PacketType::kVideo:
      on_media(push, header.type == PacketType::kVideo, header.transport_seq, header.mark_a,
               unpack.bytes(), now);
      return;
    case PacketType::kRtx: {
      // The carrying packet is reported under its own stream and number; the media inside is then
      // recorded again by on_media under its original number.
      push.arrivals.on_packet_received(
          FeedbackStream::kRtx, static_cast<uint32_t>(push.rtx_seq.unwrap(header.transport_seq)));
      TurnData carried;
      carried.unmarshal(unpack);
      on_rtx(push, carried.data, now);
      return;
    }
    default:
      return;
  }
}

// Serves first arrivals and resent copies alike. A copy has its original transport_seq, which is
// what clears the number from the loss tracker. That number only drives feedback and NACKs; the
// assembler orders fragments by the media_seq inside the body.
void LiveServer::on_media(Push& push, bool video, uint16_t transport_seq, bool fec_head,
                          ByteView body, int64_t now_ms) {
  const int64_t seq = (video ? push.video_seq : push.audio_seq).unwrap(transport_seq);
  push.arrivals.on_packet_received(video ? FeedbackStream::kVideo : FeedbackStream::kAudio,
                                   static_cast<uint32_t>(seq));
  (video ? push.video_loss : push.audio_loss).on_packet(seq, now_ms);
  (video ? push.video : push.audio).on_body(body, fec_head, now_ms);
}

// The first byte tells what is carried. Padding is counted and goes no further, and tags other
// than the two resend types are ignored.
void LiveServer::on_rtx(Push& push, ByteView carried, int64_t now_ms) {
  if (carried.empty()) return;
  const auto type = static_cast<TagType>(carried[0]);
  if (type == TagType::kPadding) {
    ++padding_;
    return;
  }
  if (type != TagType::kRtx && type != TagType::kRtxAnyAge) return;
  for (const PackedItem& item : push.rtx.unpack(0, carried)) {
    // The copy is the datagram as first sent, with 0 in its length field.
    if (item.bytes.size() < 14) continue;
    PPN::Unpack unpack(item.bytes);
    const auto header = wire::read<PlaxUDPLiveHeader>(unpack);
    // Only audio and video are accepted from a copy, so a repair packet inside another is not
    // followed.
    if (header.type != PacketType::kAudio && header.type != PacketType::kVideo) continue;
    ++retransmissions_;
    on_media(push, header.type == PacketType::kVideo, header.transport_seq, header.mark_a,
             unpack.bytes(), now_ms);
  }
}

// While silent, the server sends neither feedback nor NACKs but still collects and writes frames.
// Frames of several pushes end up in the same lists and files, one push after the other within a
// tick.
void LiveServer::tick() {
  const int64_t now = now_ms();
  std::lock_guard lock(mutex_);
  for (auto& [address, push] : pushes_) {
    if (!silent_) {
      if (const auto feedback = push->arrivals.build_feedback()) {
        PlaxUDPLiveHeader header;
        header.type = PacketType::kDelayFeedback;
        header.cid = push->cid;
        udp_.send_to(address, wire::make_datagram(header, *feedback));
      }
      send_nacks(address, *push, now);
    }
    for (LiveFrame& frame : push->video.take_frames(now)) {
      // Written before the move below empties the frame.
      write(frame, true);
      video_.push_back(std::move(frame));
    }
    for (LiveFrame& frame : push->audio.take_frames(now)) {
      write(frame, false);
      audio_.push_back(std::move(frame));
    }
  }
}

// Both media go into the same packer before it is emptied, and each packed item is sent as one
// kRtx datagram. If nothing was added, whatever pack still returns is all that is sent.
void LiveServer::send_nacks(const Net::InetAddress& to, Push& push, int64_t now_ms) {
  const auto add = [&](LossTracker& loss, MediaKind kind) {
    const auto sequences = loss.due(now_ms);
    if (!sequences.empty()) {
      push.nacks.add_nack({.ssrc = 1, .media_type = kind, .sequences = sequences});
    }
  };
  add(push.audio_loss, MediaKind::kAudio);
  add(push.video_loss, MediaKind::kVideo);
  for (const PackedItem& item : push.nacks.pack()) {
    udp_.send_to(to,
                 server_datagram(PacketType::kRtx, push.cid, PPN::serialize(TurnData(item.bytes))));
  }
}

void LiveServer::write(const LiveFrame& frame, bool video) {
  if (!folder_) return;
  // Opened for appending on each frame, so the stream grows across calls and an existing file is
  // continued, not replaced. The file is closed again on return.
  std::ofstream out(*folder_ / (video ? "live_video.h264" : "live_audio.aac"),
                    std::ios::binary | std::ios::app);
  if (video) {
    out.write(reinterpret_cast<const char*>(frame.payload.data()),
              static_cast<std::streamsize>(frame.payload.size()));
    return;
  }
  // A payload of two bytes or fewer has a tag at most and no AAC data; this also keeps the subspan
  // below in range.
  if (frame.payload.size() <= kAudioTagBytes) return;
  const ByteView aac = ByteView(frame.payload).subspan(kAudioTagBytes);
  // An ADTS header starts with twelve set bits: 0xFF 0xF1 passes, since 0xF1 & 0xF0 is 0xF0. Such
  // a frame is written as it is, so that it does not get a second header.
  const bool has_adts = aac.size() > 1 && aac[0] == 0xFF && (aac[1] & 0xF0) == 0xF0;
  if (!has_adts) {
    const Bytes header = adts_header(aac.size());
    out.write(reinterpret_cast<const char*>(header.data()),
              static_cast<std::streamsize>(header.size()));
  }
  out.write(reinterpret_cast<const char*>(aac.data()), static_cast<std::streamsize>(aac.size()));
}

}  // namespace plax::service
