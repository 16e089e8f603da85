#include "engine/recovery/net_fec_packer.h"

#include <algorithm>
#include <utility>

#include "base/byte_io.h"
#include "base/clock.h"
#include "base/engine_log.h"
#include "engine/recovery/fec_log.h"
#include "engine/recovery/live_fec_head.h"

namespace plax {
namespace {

constexpr int kNewestFecVersion = 3;
constexpr int kMaxPacketsPerSource = 3;

}  // namespace

NetFecPacker::NetFecPacker(FecGroupSize code, bool audio, TransmissionMode mode, bool compact_mode)
    : audio_(audio), codes_(code), encoder_(compact_mode) {
  red_.enabled = audio;
  if (compact_mode) return;
  responders_.push_back(std::make_unique<NackRespond>(mode, audio));
  if (!audio) responders_.push_back(std::make_unique<NackRespond>(mode, audio));
}

std::optional<uint32_t> NetFecPacker::pack(ByteView packet, MediaKind kind,
                                           const SessionOutput& output) {
  const auto code = codes_.current();
  if (!code) {
    packet_.assign(1, kFecOffTag);
    append(packet_, packet);
    output(packet_, false);
    return std::nullopt;
  }
  if (packet.size() > kMaxUnitDataSize) return std::nullopt;

  const int version = version_;
  if (!fec_version_has_audio_sequence(version)) red_.enabled = false;
  if (red_.enabled) return pack_with_red(packet, version, output);
  if (!check_code(*code, version)) return std::nullopt;

  // The receiver reads a rebuilt unit by the version of another packet of its group.
  if (std::exchange(group_version_, version) != version) encoder_.abandon_group();
  if (!audio_ && encoder_.source_count() > 0 && encoder_.code() != *code) {
    fec_error(
        "[FEC] video_zfec_pack_input_plax error! cur_k = %d, cur_n = %d, cur_ni = %d, sent_pkt = "
        "%u, sent_src_pkt = %u, cur_segment_beg = %u\n",
        code->k, code->n, encoder_.source_count(), encoder_.next_tsn(),
        encoder_.next_source_number(), encoder_.next_tsn() - encoder_.source_count());
  }

  std::optional<uint32_t> audio_sequence;
  if (audio_ && fec_version_has_audio_sequence(version)) audio_sequence = next_audio_sequence_;
  ++next_audio_sequence_;
  unit_.clear();
  pack_coding_unit(unit_, packet, fec_version_has_checksums(version), audio_sequence);

  NackRespond* history = responder(kind);
  const FecHead source = protect_unit(*code, [&](const FecHead& head, ByteView body) {
    packet_.clear();
    pack_fec_head_plax(packet_, head, version, body);
    append(packet_, body);
    // Filed first: the pacer's thread may stamp the entry as soon as it has the packet.
    if (history) history->add_sent_packet(head.tsn, packet_, 0, kind, !head.is_source(), now_ms());
    output(packet_, !head.is_source());
  });
  if (!audio_ && group_closed_) count_group(*code);
  return source.source_number;
}

void NetFecPacker::pack_live(ByteView head, ByteView extensions, ByteView fragment,
                             uint32_t timestamp, const LiveOutput& output) {
  if (red_.enabled) {
    LiveRedSource current{to_bytes(extensions), !extensions.empty(), timestamp};
    append(current.data, fragment);
    pack_live_with_red(head, std::move(current), output);
    return;
  }

  packet_.clear();
  for (const ByteView part : {head, extensions, fragment}) append(packet_, part);
  if (packet_.empty() || packet_.size() > kMaxUnitDataSize) return;
  const auto code = codes_.current();
  if (!code || code->k == code->n) {
    output({packet_, static_cast<uint16_t>(number_unprotected().tsn)});
    codes_.take_pending();
    group_closed_ = true;
    log_protection(false);
    return;
  }

  unit_.clear();
  pack_coding_unit(unit_, packet_, false);
  protect_unit(*code, [&](const FecHead& position, ByteView body) {
    packet_.clear();
    pack_fec_head_udp_live_push(packet_, position.code, position.index);
    append(packet_, body);
    output(
        {.body = packet_, .sequence = static_cast<uint16_t>(position.tsn), .has_fec_head = true});
  });
}

void NetFecPacker::set_version(int version) {
  version_ = std::clamp(version, 0, kNewestFecVersion);
}

NackRespond* NetFecPacker::responder(MediaKind kind) const {
  if (responders_.empty()) return nullptr;
  if (audio_ || kind == MediaKind::kVideo) return responders_.front().get();
  return kind == MediaKind::kKeyVideo ? responders_.back().get() : nullptr;
}

SentCounts NetFecPacker::take_sent_counts() {
  const std::lock_guard lock(counts_mutex_);
  return std::exchange(counts_, {});
}

FecGroupSums NetFecPacker::take_sent_groups() {
  const std::lock_guard lock(counts_mutex_);
  return std::exchange(groups_, {});
}

bool NetFecPacker::check_code(FecGroupSize code, int version) const {
  if (code.n <= std::min(largest_fec_group(version), kMaxPacketsPerSource * code.k)) return true;
  fec_error("[FEC] %s_zfec_pack_input_plax failed! cur_k = %d, cur_n = %d, zfec.m_version = %d\n",
            audio_ ? "audio" : "video", code.k, code.n, version);
  return false;
}

uint32_t NetFecPacker::pack_with_red(ByteView packet, int version, const SessionOutput& output) {
  const uint32_t audio_sequence = next_audio_sequence_++;
  unit_.clear();
  pack_coding_unit(unit_, packet, fec_version_has_checksums(version), audio_sequence);
  FecHead head = number_unprotected();
  head.code = kRedCode;
  head.index = static_cast<int>(head.tsn % kRedCode.n);

  const bool repeats = red_history_.is_full();
  const int copies = repeats ? red_.count.load() : 0;
  packet_.clear();
  pack_fec_and_red_head(packet_, head, version, unit_, audio_sequence, red_history_.newest(copies));
  red_history_.push({audio_sequence, to_bytes(packet)});
  if (NackRespond* history = responder(MediaKind::kAudio)) {
    history->add_sent_packet(head.tsn, packet_, copies, MediaKind::kAudio, repeats, now_ms());
  }
  output(packet_, false);
  if (repeats) log_protection(true);
  return head.source_number;
}

void NetFecPacker::pack_live_with_red(ByteView head, LiveRedSource current,
                                      const LiveOutput& output) {
  packet_.assign(head.begin(), head.end());
  const bool repeats =
      live_red_history_.is_full() &&
      pack_red_head_udp_live_push(packet_, current, live_red_history_.newest(red_.count),
                                  red_.duration_bytes);
  if (repeats) {
    log_protection(true);
  } else {
    packet_.resize(head.size());
    append(packet_, current.data);
  }
  live_red_history_.push(std::move(current));
  output({.body = packet_,
          .sequence = static_cast<uint16_t>(number_unprotected().tsn),
          .has_red_head = repeats});
}

FecHead NetFecPacker::protect_unit(FecGroupSize code, const FramedOutput& output) {
  const FecHead source = encoder_.add_source(code, unit_);
  output(source, unit_);
  log_protection(false);
  uint32_t repairs = 0;
  group_closed_ = encoder_.is_complete();
  if (group_closed_) {
    for (; const auto repair = encoder_.next_repair(); ++repairs) {
      output(repair->head, repair->bytes);
    }
    codes_.take_pending();
  }
  const std::lock_guard lock(counts_mutex_);
  ++counts_.source;
  counts_.repair += repairs;
  return source;
}

FecHead NetFecPacker::number_unprotected() {
  group_closed_ = false;
  const std::lock_guard lock(counts_mutex_);
  ++counts_.source;
  return encoder_.add_unprotected();
}

void NetFecPacker::count_group(FecGroupSize code) {
  const std::lock_guard lock(counts_mutex_);
  groups_.k_sum += code.k;
  groups_.n_sum += code.n;
  groups_.smallest_k = std::min<uint32_t>(groups_.smallest_k, code.k);
}

void NetFecPacker::log_protection(bool red) {
  if (!audio_ || std::exchange(logged_red_, red) == red) return;
  ELOG(kInfo, "%s",
       red ? "[FEC-RED]#redundance mode is change to RED" : "#redundance is change to  FEC");
}

}  // namespace plax
