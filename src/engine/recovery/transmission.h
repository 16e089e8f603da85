// The loss recovery of one media stream: FEC and redundancy for what is sent, repair and NACKs for
// what is received, and the history from which NACKs are answered.
//
// Threads: the send calls come from one thread at a time, and so do the receive calls. Everything
// else may be called from any thread. No lock is held during a callback. Set the callbacks before
// the first packet; one that is empty drops what it would have been given.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "engine/protocol/arq_stats.h"
#include "engine/recovery/arq_jitter_estimator.h"
#include "engine/recovery/transmission_types.h"

namespace plax {

class NackGenerate;
class NackRespond;
class NetFecPacker;
class NetFecUnpacker;

// What `set_option` and `get_option` reach. The numbers are the transmission's own option ids;
// they reach no wire, file or exported interface.
enum class FecOption : uint32_t {
  kLossPercent = 4097,  // The code's loss-rate setting, in percent. Read only.
  kSourceCount = 4098,  // k, source packets per group, 2 to 6.
  kGroupSize = 4099,    // n, packets per group with the repair packets, 4 to 9.
  kPreset = 4100,       // Write only; a higher one protects more. Audio 0 to 4, video 0 to 6.
};

class Transmission {
 public:
  virtual ~Transmission();

  // Session mode: every packet to send, and every media packet received or rebuilt.
  std::function<void(ByteView packet, const SendContext&)> packet_output;
  std::function<void(const UnpackedPacket&)> unpacked_output;
  // Live mode: every packet to send, and every media unit received, in order and once.
  std::function<void(const LivePacket&)> live_output;
  std::function<void(const LiveMediaUnit&)> reliable_output;

  // Live mode. The three runs form one media unit. Sent packets are not filed for retransmission
  // here, because the owner adds a header: see `add_sent_packet`.
  void send_live_packet(ByteView head, ByteView extensions, ByteView fragment, uint32_t timestamp,
                        const transParam& param);
  void send_live_packet_typed(ByteView head, ByteView extensions, ByteView fragment,
                              uint32_t timestamp, MediaKind kind);
  void input_live_packet(const LivePacket& packet, MediaKind kind);

  // The FEC head form that the peer understands, 0 to 3; 0 at first.
  void set_fec_version(int version);
  // Session mode: the largest n which that form allows. A larger code drops every packet.
  int largest_group() const;
  // These change the code at once, or (pending) when the open group closes. They return false for
  // a pair that is not 1 <= k <= n <= 256 or is the current one, and for an unknown sub-stream.
  bool set_fec_k_n(int k, int n);
  bool set_pending_fec_k_n(int k, int n);
  bool set_sub_stream_fec_k_n(uint64_t key, int k, int n);
  bool set_sub_stream_pending_k_n(uint64_t key, int k, int n);
  // Empty while FEC is off.
  std::optional<FecGroupSize> get_fec_k_n() const;
  // Sets the pending code. False for a value out of range and for the preset in use.
  bool set_option(FecOption option, int value);
  std::optional<int> get_option(FecOption option) const;

  // A sub-stream is sent with its own numbers, code and history.
  void add_sub_stream(uint64_t key, int k, int n, int fec_version);
  void remove_sub_stream(uint64_t key);

  // These two belong to the sending thread.
  void set_source_counter(uint32_t next_source_number);
  bool is_group_closed() const;

  // Switches NACKs and the history on or off; off at first.
  void enable(bool enabled);
  // These four are ignored while switched off.
  void set_rtt(uint32_t rtt_ms);
  void set_nack_rtt_extra(uint16_t extra_ms);  // Takes effect with the next `set_rtt`.
  void set_low_bandwidth(bool low);
  void set_respond_param(MediaKind kind, uint32_t history_capacity);

  // The side that asks. Several transmissions may share an estimator.
  void configure_arq_estimator(uint64_t peer_id, std::shared_ptr<ArqJitterEstimator> estimator,
                               ArqJitterEstimator::DelayCallback on_delay);
  // The sequence numbers to ask for now, ascending, at most 51.
  std::vector<uint32_t> get_nack_list(MediaKind kind);
  void clear_nack_range(uint32_t first, uint32_t last, MediaKind kind);
  void clear_nack_up_to(uint32_t last, MediaKind kind);  // Video only.
  void clear_video_nacks();
  // Nothing is missing and nothing waits behind a gap.
  bool is_idle() const;

  // The side that answers. An audio transmission ignores `kind`. `may_leave` is asked under the
  // history's lock, and must not call back into the transmission.
  RtxAnswer get_retransmissions(std::span<const uint32_t> sequences, MediaKind kind,
                                bool bypass_age_check, const ResendGate& may_leave = {});
  RtxAnswer get_sub_stream_retransmissions(uint64_t key, std::span<const uint32_t> sequences,
                                           MediaKind kind, bool bypass_age_check);
  // Live mode: files a datagram as it was sent.
  void add_sent_packet(uint16_t sequence, ByteView packet, uint32_t redundancy_count,
                       MediaKind kind, bool redundant);
  // The packets after `after`, up to `last`, were dropped unsent and must not be resent.
  void deactivate_after(uint32_t after, uint32_t last);
  // The same for the packets from `first` to `last`, both included.
  void deactivate(uint32_t first, uint32_t last);
  // When a packet really left the pacer: for the first time, from which both its age and its last
  // copy count, and as a retransmission.
  void set_departure_time(uint32_t sequence, int64_t time_ms);
  void set_sent_time(uint32_t sequence, int64_t time_ms);

  // Statistics. A `take_` call starts its figure afresh.
  SentCounts take_sent_counts();
  FecGroupSums take_sent_groups();  // Video in session mode.
  ReceivedCount take_received_count();
  FecGroupSums take_received_groups();
  FecGroupOutcomes get_group_outcomes() const;
  // The most packets by which a received group fell short of its k.
  uint32_t take_largest_shortfall();
  // Packets that came 1 to 3, 4 to 9, and 10 or more numbers behind the one before.
  std::array<uint32_t, 3> get_disorder_counts() const;
  ArqRecvStat get_arq_recv_stat() const;
  ArqRespondStat get_arq_respond_stat() const;
  ReceiveSummary get_receive_summary() const;

 protected:
  Transmission(FecGroupSize code, MediaKind kind, TransmissionMode mode, bool compact_mode);

  // Returns the packet's source number, or 0 when it has none.
  uint32_t send_packet(ByteView packet, const transParam& param, const SendContext& context);

  const std::unique_ptr<NackGenerate> generator_;  // Null in compact mode.
  const std::shared_ptr<NetFecPacker> packer_;
  const std::unique_ptr<NetFecUnpacker> unpacker_;
  std::atomic<bool> red_allowed_{true};  // For audio sub-streams that are yet to be added.

 private:
  bool is_audio() const { return kind_ == MediaKind::kAudio; }
  std::shared_ptr<NetFecPacker> find_packer(std::optional<uint64_t> sub_stream) const;

  const MediaKind kind_;
  const TransmissionMode mode_;
  mutable std::mutex mutex_;  // Guards the two below.
  std::map<uint64_t, std::shared_ptr<NetFecPacker>> sub_streams_;
  bool enabled_ = false;
};

// In both constructors, a `k` of 0 switches FEC off. `compact_mode` saves memory: a receive window
// of 16 packets instead of 640, and no retransmission.
class VideoTransmission final : public Transmission {
 public:
  VideoTransmission(int k, int n, MediaKind kind, TransmissionMode mode, bool compact_mode);

  // Returns the packet's source number, or 0 when it was dropped or FEC is off.
  uint32_t send_video_packet(MediaKind kind, const SendContext& context, ByteView packet);
  // For first transmissions and retransmissions alike.
  void unpack_video_packet(ByteView packet, MediaKind kind, uint32_t ssrc);
};

// Sends redundant copies (RED) in place of repair packets. RED ends for good with `disable_red`,
// or with the first packet sent while the FEC version is below 2.
class AudioTransmission final : public Transmission {
 public:
  // How far a member's audio has been played, as an audio sequence number.
  using PlayedPositionQuery = std::function<uint64_t(uint64_t peer_id)>;

  AudioTransmission(int k, int n, TransmissionMode mode, bool compact_mode);

  void send_audio_packet(ByteView packet, uint64_t time_tag, const transParam& param = {});
  void unpack_audio_packet(ByteView packet);
  // The same for a retransmission.
  void input_marked_packet(ByteView packet);

  // How many earlier packets each packet repeats, 0 to 5; 1 at first.
  void set_red_count(int count);
  void disable_red();
  // Live mode: RED heads give durations in bytes of their own, not in tens.
  void clear_ready_flag();

  // Packets that have been played past are no longer asked for.
  void set_nack_callback(PlayedPositionQuery query);
  void set_remote_uid(uint64_t uid);

  // Of the last packet received: how many packets came out of it if it was a RED packet, and
  // k + 1 if its group has repair packets. Otherwise 0.
  uint32_t get_recovered_red_count() const;
  uint32_t get_last_fec_k_mark() const;
};

}  // namespace plax
