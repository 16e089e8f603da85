/*
 * Takes packets apart through three entry points and hands media on through one of two ends.
 * Session packets go through read_session_head and then to the group window, the redundant copies
 * or straight out, and leave by pass_on. Live packets are first unwrapped to a 32-bit number, and
 * leave by pass_on_in_order, which sorts them in the reorder buffer. Both paths share the window,
 * the statistics and the NACK generator, which is told of packets as they are read. Checks come
 * before reports, so a packet that proves unreadable is not reported as received.
 */
#include "engine/recovery/net_fec_unpacker.h"

#include <algorithm>
#include <utility>

#include "base/byte_io.h"
#include "base/clock.h"
#include "base/engine_log.h"
#include "engine/recovery/fec_log.h"
#include "engine/recovery/live_fec_head.h"
#include "engine/recovery/live_red_head.h"
#include "engine/recovery/red_head.h"

namespace plax {
namespace {

constexpr size_t kShortestSessionPacket = 16;
// The furthest a number may run ahead of the last admitted one without counting as a jump. After
// audio number 5000, 6000 passes at once and 6001 is a jump.
constexpr uint32_t kMaxAudioJump = 1000;
constexpr uint32_t kMaxVideoJump = 10'000;
constexpr int kJumpsToBelieve = 100;
constexpr size_t kMaxAudioPayload = 1999;
// More than a live sender keeps for retransmission, so the gap could not be filled any more.
constexpr size_t kMaxUnitsBehindGap = 3000;
constexpr int64_t kLoggedLivePauseMs = 200;

// Reads the sequence at the front of an audio payload. At least one byte must follow it, so a
// payload of exactly four bytes gives nothing.
std::optional<uint32_t> audio_sequence_of(ByteView payload) {
  if (payload.size() <= sizeof(uint32_t) || payload.size() > kMaxAudioPayload) return std::nullopt;
  return ByteReader(payload).read<uint32_t>();
}

}  // namespace

// Only jumps forward are held back; a lower number passes and becomes the new reference. While
// jumps are refused `last_` stays put, so a new range is measured against the old one until the
// 100th, which is admitted and moves it. Any ordinary packet in between starts the count again.
bool JumpFilter::admit(uint32_t source_number) {
  // The sum is made in 64 bits, as it would wrap near the top of the 32-bit range and turn
  // ordinary numbers into jumps.
  const bool jumps = last_ && source_number > uint64_t{*last_} + max_jump_;
  if (jumps && ++jumps_in_a_row_ < kJumpsToBelieve) return false;
  jumps_in_a_row_ = 0;
  last_ = source_number;
  return true;
}

NetFecUnpacker::NetFecUnpacker(MediaKind kind, TransmissionMode mode, bool compact_mode,
                               NackGenerate* generator, const SessionOutput& session_output,
                               const LiveOutput& live_output)
    : audio_(kind == MediaKind::kAudio),
      generator_(generator),
      session_output_(session_output),
      live_output_(live_output),
      window_(compact_mode),
      jump_filter_(audio_ ? kMaxAudioJump : kMaxVideoJump) {
  // Without this buffer pass_on_in_order returns at once, so live units reach the output only in
  // this mode.
  if (mode == TransmissionMode::kUdpLive && !compact_mode) {
    reorder_.emplace(kind, kMaxUnitsBehindGap);
  }
}

// The checksum is verified before the report, so a damaged packet does not count as received with
// the generator. The report's answer, whether the packet had been asked for, then marks it as
// retransmitted for the statistics and the output.
void NetFecUnpacker::unpack_video(ByteView packet, MediaKind kind, uint32_t ssrc) {
  Origin origin{kind, ssrc};
  const auto parsed = read_session_head(packet, origin);
  if (!parsed || !verify_fec_checksum(parsed->checksum, parsed->body)) return;
  origin.retransmitted = report(parsed->head, kind);
  stats_.count_packet(parsed->head.tsn, origin.retransmitted);
  stats_.count_in_group(parsed->head, origin.retransmitted);
  receive_in_group(*parsed, origin);
}

void NetFecUnpacker::unpack_audio(ByteView packet, bool retransmitted) {
  const Origin origin{.retransmitted = retransmitted};
  const auto parsed = read_session_head(packet, origin);
  if (!parsed) return;
  const FecHead& head = parsed->head;
  // With redundant items the checksum covers only the unit behind them, so it can be verified only
  // once they have been read; unpack_fec_and_red_head does that.
  if (!parsed->has_red_items && !verify_fec_checksum(parsed->checksum, parsed->body)) return;
  // One more than k if the group has repair packets, else zero: 4 of 6 gives 5, 4 of 4 gives 0.
  last_fec_k_mark_ = head.code.k < head.code.n ? head.code.k + 1 : 0;

  if (parsed->has_red_items) {
    // Counts all entries passed on, the packet's own unit included: two copies and the current
    // unit give 3. An unreadable packet gives 0.
    recovered_red_count_ = receive_with_red(*parsed, retransmitted);
    return;
  }
  recovered_red_count_ = 0;
  stats_.count_packet(head.tsn, retransmitted);
  // Packets with kRedCode stay out of the window: each is reported as a group of its own and
  // passed on directly.
  if (head.code != kRedCode) {
    report(head, origin.kind);
    receive_in_group(*parsed, origin);
  } else if (const auto payload = unpack_coding_unit(parsed->body, parsed->checksum.has_value())) {
    report_alone(head.tsn, head.source_number, origin.kind);
    pass_on(
        {.payload = *payload, .source_number = head.source_number, .retransmitted = retransmitted},
        parsed->has_audio_sequence);
  }
}

// A packet that was sent with FEC off is passed on from here, and gives no head.
std::optional<SessionFecPacket> NetFecUnpacker::read_session_head(ByteView packet,
                                                                  const Origin& origin) {
  if (packet.size() < kShortestSessionPacket) return std::nullopt;
  if (!has_fec_head(packet)) {
    pass_on(
        {.payload = packet.subspan(1), .retransmitted = origin.retransmitted, .ssrc = origin.ssrc},
        false);
    return std::nullopt;
  }
  auto parsed = unpack_fec_head_plax(packet);
  // An empty result is returned here as well; only a group larger than a session allows goes on to
  // be logged and dropped.
  if (!parsed || parsed->head.code.n <= kMaxSessionGroupSize) return parsed;
  const FecHead& head = parsed->head;
  if (audio_) {
    fec_error("[FEC] audio_zfec_unpack_input_plax failed! cur_k = %d, cur_n = %d, cur_ni = %d\n",
              head.code.k, head.code.n, head.index);
  } else {
    fec_error(
        "[FEC] video_zfec_unpack_input_plax failed! cur_k = %d, cur_n = %d, cur_ni = %d, ssrc = "
        "%u\n",
        head.code.k, head.code.n, head.index, origin.ssrc);
  }
  return std::nullopt;
}

void NetFecUnpacker::receive_in_group(const SessionFecPacket& packet, const Origin& origin) {
  const FecHead& head = packet.head;
  const bool with_checksums = packet.checksum.has_value();
  const bool has_audio_sequence = audio_ && packet.has_audio_sequence;
  const auto pass_on_source = [&](const FecHead& source, ByteView payload, bool rebuilt) {
    // A rebuilt audio packet takes over the mark of the packet that made rebuilding possible; a
    // rebuilt video packet is never marked as retransmitted.
    const bool retransmitted = origin.retransmitted && (audio_ || !rebuilt);
    pass_on({payload, source.group_first(), source.group_last(), source.source_number,
             retransmitted, rebuilt, origin.ssrc},
            has_audio_sequence);
  };

  std::optional<ByteView> payload;
  // A source unit must be readable before it enters the window, since other packets of the group
  // may be rebuilt from it.
  if (head.is_source()) {
    payload = unpack_coding_unit(packet.body, with_checksums);
    if (!payload) return;
  }
  if (audio_ && generator_) {
    // The generator gets a sequence only for a source packet whose group has repair packets, and
    // an empty value for everything else, repair packets included.
    const bool repairable = payload && has_audio_sequence && head.code.k < head.code.n;
    generator_->on_fec_audio(repairable ? audio_sequence_of(*payload) : std::nullopt);
  }
  if (!window_.insert(head, packet.body)) return;
  // The packet that came goes out before those rebuilt with its help, so the output may see a
  // higher source number first.
  if (payload) pass_on_source(head, *payload, false);

  const bool whole = window_.rebuild(head, [&](const FecHead& source, ByteView unit) {
    if (const auto rebuilt = unpack_coding_unit(unit, with_checksums)) {
      // Reported like an arrival, so that the generator knows the lost packet is no longer needed.
      report(source, origin.kind);
      pass_on_source(source, *rebuilt, true);
    }
  });
  // What a whole group still misses are repair packets of no use. Asked for, they are sent again
  // for nothing, and once the sender holds them too old to send, it answers with a key frame.
  if (whole && !audio_ && generator_) {
    generator_->remove_range(head.group_first(), head.group_last(), origin.kind);
  }
}

// Copies of packets that did arrive are passed on too; the audio jitter buffer drops them.
uint32_t NetFecUnpacker::receive_with_red(const SessionFecPacket& packet, bool retransmitted) {
  const auto entries = unpack_fec_and_red_head(packet);
  if (!entries) return 0;
  stats_.count_packet(packet.head.tsn, retransmitted);
  for (const RedEntry& entry : *entries) {
    // One number serves as both, because unpack_fec_and_red_head refuses packets whose tsn and
    // source number differ.
    report_alone(entry.source_number, entry.source_number, MediaKind::kAudio);
    pass_on({.payload = entry.payload,
             .source_number = entry.source_number,
             .retransmitted = retransmitted,
             .recovered = entry.redundant},
            packet.has_audio_sequence);
  }
  return static_cast<uint32_t>(entries->size());
}

void NetFecUnpacker::pass_on(UnpackedPacket packet, bool has_audio_sequence) {
  // Comes first, so that a stray number reaches neither the generator's audio sequences nor the
  // output.
  if (!jump_filter_.admit(packet.source_number)) return;
  if (has_audio_sequence) {
    const auto sequence = audio_sequence_of(packet.payload);
    if (!sequence) return;
    if (generator_) generator_->add_audio_seq(packet.source_number, *sequence, now_ms());
    // The output gets the payload without its sequence, which only the generator needs.
    packet.payload = packet.payload.subspan(sizeof(uint32_t));
  }
  if (session_output_) session_output_(packet);
}

void NetFecUnpacker::unpack_live(const LivePacket& packet, MediaKind kind) {
  if (packet.body.empty()) return;
  const int64_t unwrapped = unwrapper_.unwrap(packet.sequence);
  if (unwrapped < 0) return;  // From before the first packet heard, so too late to be delivered.
  const auto tsn = static_cast<uint32_t>(unwrapped);
  log_live_arrival(tsn);
  recovered_red_count_ = 0;

  if (packet.has_fec_head) {
    receive_live_in_group(packet.body, tsn, kind);
  } else if (audio_ && packet.has_red_head) {
    auto units = unpack_fec_and_red_head_udp_live_push(packet.body, tsn);
    if (!units) return;
    recovered_red_count_ = static_cast<uint32_t>(units->size());
    for (LiveMediaUnit& unit : *units) {
      report_alone(unit.tsn, unit.tsn, kind);
      pass_on_in_order(std::move(unit), 0);
    }
  } else if (auto unit = read_udp_live_media_unit(packet.body, tsn)) {
    report_alone(tsn, tsn, kind);
    pass_on_in_order(std::move(*unit), 0);
  }
}

// Works like receive_in_group, but a live packet has one number for both tsn and source, and its
// units go through the reorder buffer.
void NetFecUnpacker::receive_live_in_group(ByteView body, uint32_t tsn, MediaKind kind) {
  const auto packet = unpack_fec_head_udp_live_push(body);
  if (!packet) return;
  const FecHead head{tsn, tsn, packet->code, packet->index};
  const int k = head.code.k;
  const int n = head.code.n;
  // These values come from the packet and must be in range before the window or `n - k` uses them.
  // A group without repair packets, k equal to n, is allowed.
  if (k < 1 || k > n || n > kMaxFecGroupSize || head.index >= n) return;

  const auto read_unit = [](const FecHead& source, ByteView unit) {
    const auto data = unpack_coding_unit(unit, false);
    return data ? read_udp_live_media_unit(*data, source.tsn) : std::nullopt;
  };
  // Repair packets take up numbers behind the group's last source, and the reorder buffer is told
  // how many. In a group of 4 of 6, the source at index 3 gives 2 and the others 0.
  const auto repairs_after = [&](const FecHead& source) {
    return source.index == k - 1 ? n - k : 0;
  };

  std::optional<LiveMediaUnit> unit;
  if (head.is_source()) {
    unit = read_unit(head, packet->body);
    if (!unit) return;
  }
  // A repair packet is reported without a source number. An unreadable source has already returned
  // above and is not reported at all.
  report_alone(tsn, unit ? std::optional(tsn) : std::nullopt, kind);
  stats_.count_packet(tsn, false);
  if (!audio_) stats_.count_in_group(head, false);
  if (!window_.insert(head, packet->body)) return;
  if (unit) pass_on_in_order(std::move(*unit), repairs_after(head));

  const bool complete = window_.rebuild(head, [&](const FecHead& source, ByteView bytes) {
    if (auto rebuilt = read_unit(source, bytes)) {
      pass_on_in_order(std::move(*rebuilt), repairs_after(source));
    }
  });
  // While the group is incomplete its requests stay open, as a retransmission may still complete
  // it.
  if (!complete || !generator_) return;
  // The group's remaining repair packets are of no use, and must not be missed later either.
  report_alone(head.group_last(), std::nullopt, kind);
  // Follows the report, so that requests it may raise within the group are withdrawn too.
  generator_->remove_range(head.group_first(), head.group_last(), kind);
  if (!audio_) {
    ELOG(kInfo, "#ARQ_LOG  video_group_done, clean nack begin  %u   end %u", head.group_first(),
         head.group_last());
  }
}

// Only logs and keeps the figures for it. A number below the highest is logged as a
// retransmission, though one that was merely overtaken looks the same; a jump from 10 to 12 is
// logged as a loss, 10 to 11 is not.
void NetFecUnpacker::log_live_arrival(uint32_t tsn) {
  const int64_t now = now_ms();
  // For the first packet this is the whole clock value, which goes unused because
  // `highest_live_tsn_` is still empty.
  const int64_t pause_ms = now - std::exchange(last_live_arrival_ms_, now);
  if (highest_live_tsn_) {
    if (tsn < *highest_live_tsn_) {
      ELOG(kInfo, "#ARQ_LOG  #%s rtx_packet_recv sn %u", medium(), tsn);
    } else if (tsn - *highest_live_tsn_ > 1) {
      ELOG(kInfo, "#ARQ_LOG  #%s packet_lost  sn %u   last_sn %u", medium(), tsn,
           *highest_live_tsn_);
    }
    if (pause_ms > kLoggedLivePauseMs) {
      ELOG(kInfo, "#ARQ_LOG  #%s packet_recv_diff_time  sn %u   diff_time %" PRId64 " ", medium(),
           tsn, pause_ms);
    }
  }
  highest_live_tsn_ = std::max(highest_live_tsn_.value_or(0), tsn);
}

void NetFecUnpacker::pass_on_in_order(LiveMediaUnit unit, uint32_t repairs_after) {
  if (!reorder_) return;
  const int64_t now = now_ms();
  // Kept for the log, as the unit is moved away below.
  const uint32_t tsn = unit.tsn;
  reorder_->push(std::move(unit), repairs_after, now);
  // One push may fill a gap and release several units, or none, so the buffer is drained of all
  // that is due.
  while (const auto due = reorder_->pop(now)) {
    if (live_output_) live_output_(*due);
  }
  if (live_output_) {
    ELOG(kInfo, "#ARQ_LOG %s #fec_unpack_output net_tsn %u   src_sn %u", medium(), tsn & 0xFFFF,
         tsn);
  }
}

// False without a generator, so video then never counts as retransmitted.
bool NetFecUnpacker::report(const FecHead& head, MediaKind kind) {
  const auto source_number = head.is_source() ? std::optional(head.source_number) : std::nullopt;
  return generator_ &&
         generator_->insert_packet({head.tsn, source_number, head.group_first(), head.group_last()},
                                   kind, now_ms());
}

// Gives the packet's own number as both ends of its group, so no other packet is tied to it.
void NetFecUnpacker::report_alone(uint32_t tsn, std::optional<uint32_t> source_number,
                                  MediaKind kind) {
  if (generator_) generator_->insert_packet({tsn, source_number, tsn, tsn}, kind, now_ms());
}

}  // namespace plax
