#include "hostile_copies.h"

#include <algorithm>
#include <vector>

#include "base/byte_io.h"
#include "engine/recovery/fec_head.h"
#include "engine/recovery/red_head.h"

namespace plax::hostile {
namespace {

// How far a copy moved ahead goes past the other member's numbers: near enough to be believed, as
// a receiver takes no jump of a thousand audio packets, and far enough that what that member
// sends next is older for a while. Transmission, source and audio sequence numbers alike.
constexpr uint32_t kNumbersAhead = 50;
constexpr uint32_t kAudioTimeAheadMs = 1000;
constexpr uint32_t kFramesAhead = 30;
// Of an audio packet behind its audio sequence: the head's first word, then its time tag.
constexpr size_t kTimeTagAt = sizeof(uint32_t);

bool is_video(MediaKind kind) {
  return kind == MediaKind::kVideo || kind == MediaKind::kKeyVideo;
}

uint32_t load_u32(ByteView bytes, size_t at) {
  return ByteReader(bytes.subspan(at)).read<uint32_t>();
}

void store_u32(Bytes& bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < sizeof value; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The media packet of a packet that carries one: an audio packet behind its audio sequence, or a
// video fragment, which opens with its frame number.
struct Carried {
  FecHead head;
  Bytes media;
};

std::optional<Carried> carried_media(MediaKind kind, ByteView packet) {
  const auto parsed = unpack_fec_head_plax(packet);
  if (!parsed || parsed->version != 3) return std::nullopt;
  std::optional<Carried> carried;
  if (parsed->has_red_items) {
    const auto entries = unpack_fec_and_red_head(*parsed);
    if (!entries) return std::nullopt;
    const auto current = std::ranges::find(*entries, false, &RedEntry::redundant);
    if (current == entries->end()) return std::nullopt;
    carried = Carried{parsed->head, current->payload};
    carried->head.source_number = current->source_number;
  } else if (parsed->head.is_source()) {
    const auto unit = unpack_coding_unit(parsed->body, false);
    if (!unit) return std::nullopt;
    carried = Carried{parsed->head, to_bytes(*unit)};
  }
  const size_t least = is_video(kind) ? sizeof(uint32_t) : 2 * sizeof(uint32_t) + kTimeTagAt;
  if (!carried || carried->media.size() < least) return std::nullopt;
  return carried;
}

// What a packet numbers; the media number only where the packet carries media.
StreamNumbers numbers_of(MediaKind kind, const FecHead& head, ByteView media) {
  StreamNumbers numbers{.tsn = head.tsn, .source_number = head.source_number};
  if (is_video(kind)) {
    numbers.media_number = load_u32(media, 0);
  } else {
    numbers.audio_sequence = load_u32(media, 0);
    numbers.media_number = load_u32(media, sizeof(uint32_t) + kTimeTagAt);
  }
  return numbers;
}

void raise(uint32_t& number, uint32_t candidate) {
  number = std::max(number, candidate);
}

}  // namespace

RetransmissionCopies::RetransmissionCopies(uint64_t uid) : uid_(uid) {}

void RetransmissionCopies::see(Command command, ByteView packet) {
  const MediaKind kind = command == Command::kAudio ? MediaKind::kAudio
                         : is_key_video(command)    ? MediaKind::kKeyVideo
                                                    : MediaKind::kVideo;
  StreamNumbers& reached = reached_[kind];
  if (const auto parsed = unpack_fec_head_plax(packet)) {
    raise(reached.tsn, parsed->head.tsn);
    raise(reached.source_number, parsed->head.source_number);
  }
  const auto carried = carried_media(kind, packet);
  if (!carried) return;
  const StreamNumbers numbers = numbers_of(kind, carried->head, carried->media);
  raise(reached.audio_sequence, numbers.audio_sequence);
  // One frame numbering serves both kinds of a stream's video.
  raise(reached_[is_video(kind) ? MediaKind::kVideo : kind].media_number, numbers.media_number);
}

StreamNumbers& RetransmissionCopies::offsets_past(MediaKind kind, const StreamNumbers& own) {
  const StreamNumbers& reached = reached_[kind];
  StreamNumbers& offsets = offsets_[kind];
  const auto past = [](uint32_t& offset, uint32_t other, uint32_t margin, uint32_t ours) {
    if (other + margin > ours) raise(offset, other + margin - ours);
  };
  past(offsets.tsn, reached.tsn, kNumbersAhead, own.tsn);
  past(offsets.source_number, reached.source_number, kNumbersAhead, own.source_number);
  past(offsets.audio_sequence, reached.audio_sequence, kNumbersAhead, own.audio_sequence);
  if (is_video(kind)) {
    StreamNumbers& frames = offsets_[MediaKind::kVideo];
    past(frames.media_number, reached_[MediaKind::kVideo].media_number, kFramesAhead,
         own.media_number);
  } else {
    past(offsets.media_number, reached.media_number, kAudioTimeAheadMs, own.media_number);
  }
  return offsets;
}

std::optional<Bytes> RetransmissionCopies::renumbered(MediaKind kind, ByteView packet) {
  auto carried = carried_media(kind, packet);
  if (!carried) return std::nullopt;
  FecHead head = carried->head;
  Bytes& media = carried->media;
  const StreamNumbers own = numbers_of(kind, head, media);
  const StreamNumbers& offsets = offsets_past(kind, own);
  head.tsn += offsets.tsn;
  head.source_number += offsets.source_number;
  Bytes copy;
  if (is_video(kind)) {
    store_u32(media, 0, own.media_number + offsets_[MediaKind::kVideo].media_number);
    pack_fec_head_plax(copy, head, 3, {});
    pack_coding_unit(copy, media, false);
    return copy;
  }
  // An audio packet goes alone, as one of redundant packets whose copies of those before it were
  // lost: its audio sequence then stands in its unit.
  head.code = kRedCode;
  head.index = static_cast<int>(head.tsn % kRedCode.n);
  store_u32(media, sizeof(uint32_t) + kTimeTagAt, own.media_number + offsets.media_number);
  pack_fec_head_plax(copy, head, 3, {});
  pack_coding_unit(copy, ByteView(media).subspan(sizeof(uint32_t)), false,
                   own.audio_sequence + offsets.audio_sequence);
  return copy;
}

std::optional<Bytes> RetransmissionCopies::copy(MediaKind kind, ByteView packet) {
  const uint32_t ssrc = is_video(kind) ? named_.video : named_.audio;
  if (ssrc == 0 || (ahead_ && !reached_.contains(kind))) return std::nullopt;
  std::optional<Bytes> carried = ahead_ ? renumbered(kind, packet) : to_bytes(packet);
  if (!carried) return std::nullopt;
  packer_.add_packets(
      {.uid = uid_, .ssrc = ssrc, .media_type = kind, .packets = {std::move(*carried)}});
  std::vector<PackedItem> items = packer_.pack(true);
  if (items.empty()) return std::nullopt;
  return std::move(items.front().bytes);
}

}  // namespace plax::hostile
