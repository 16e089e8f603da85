#include "service/sent_frames.h"

#include <optional>

#include "engine/protocol/media_messages.h"
#include "engine/protocol/video_frame_head.h"
#include "engine/recovery/fec_head.h"

namespace plax::service {
namespace {

// Frames that stay incomplete (their sender gave up on them) or numbers long whole are forgotten
// beyond these many.
constexpr size_t kKeptPartialFrames = 256;
constexpr size_t kKeptWholeFrames = 1024;

struct FragmentHead {
  VIDEO_PACKET_HEADER place;
  std::optional<VideoFrameHead> frame;  // In the first fragment only.
};

// The low layer that stands in for the paused high one is still the low layer's stream.
Command stream_of(Command command) {
  using enum Command;
  switch (command) {
    case kKeyVideo:
      return kVideo;
    case kKeyVideoLow:
      return kVideoLow;
    case kKeyVideoMid:
      return kVideoMid;
    case kKeyVideoHigh:
      return kVideoHigh;
    case kKeyVideoLowAsHigh:
    case kVideoLowAsHigh:
      return kVideoLow;
    default:
      return command;
  }
}

// Nothing for a repair packet of a group, or for what is cut short or damaged.
std::optional<FragmentHead> read_fragment(ByteView datagram) {
  try {
    PPN::Unpack outer(datagram.subspan(SUPER_HEADER::kSize));
    const ByteView packet = outer.pop_varbytes();
    std::optional<ByteView> media;
    if (!has_fec_head(packet)) {
      if (packet.empty()) return std::nullopt;
      media = packet.subspan(1);
    } else if (const auto parsed = unpack_fec_head_plax(packet);
               parsed && parsed->head.is_source()) {
      media = unpack_coding_unit(parsed->body, parsed->checksum.has_value());
    }
    if (!media) return std::nullopt;
    PPN::Unpack unpack(*media);
    FragmentHead head;
    head.place.unmarshal(unpack);
    const ByteView fragment = unpack.pop_varbytes();
    if (head.place.total == 0 || head.place.index >= head.place.total) return std::nullopt;
    if (head.place.index == 0) head.frame = VideoFrameHead::parse(fragment);
    return head;
  } catch (const PPN::UnpackError&) {
    return std::nullopt;
  }
}

template <typename Container>
void keep_latest(Container& container, size_t count) {
  while (container.size() > count) container.erase(container.begin());
}

}  // namespace

void SentFrames::on_datagram(const SUPER_HEADER& header, ByteView datagram, int64_t time_us) {
  if (!is_video(header.command) && !is_key_video(header.command)) return;
  const auto head = read_fragment(datagram);
  if (!head) return;
  Stream& stream = streams_[{header.src_id, stream_of(header.command)}];
  const uint32_t number = head->place.frame_num;
  if (stream.whole.contains(number)) return;

  auto [found, added] = stream.partial.try_emplace(number);
  Partial& partial = found->second;
  if (added) {
    partial.frame.first_us = time_us;
    partial.total = head->place.total;
  } else if (partial.total != head->place.total) {
    return;  // Not a fragment of this frame.
  }
  if (head->frame) {
    partial.frame.width = head->frame->width;
    partial.frame.height = head->frame->height;
  }
  partial.indices.insert(head->place.index);
  if (partial.indices.size() == partial.total) {
    stream.sent.push_back(partial.frame);
    stream.whole.insert(number);
    stream.partial.erase(found);
    keep_latest(stream.whole, kKeptWholeFrames);
  }
  keep_latest(stream.partial, kKeptPartialFrames);
}

std::map<Command, std::vector<SentFrame>> SentFrames::of(uint64_t uid) const {
  std::map<Command, std::vector<SentFrame>> streams;
  for (const auto& [key, stream] : streams_) {
    if (key.first == uid) streams[key.second] = stream.sent;
  }
  return streams;
}

}  // namespace plax::service
