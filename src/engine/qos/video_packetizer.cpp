/*
 * Cuts one encoded frame into slices of at most `packet_size` bytes and sends each behind a header
 * with its index and the frame's total, switching the FEC code just before the packet where a plan
 * entry begins.
 */
#include "engine/qos/video_packetizer.h"

#include <algorithm>

#include "engine/protocol/media_messages.h"
#include "engine/recovery/transmission.h"

namespace plax {

void send_video_frame(const OutgoingVideoFrame& frame, size_t packet_size,
                      std::span<const FecCodeChange> plan, VideoTransmission& transmission) {
  VIDEO_PACKET_HEADER header;
  header.frame_num = frame.frame_num;
  header.total = static_cast<uint16_t>(frame.packet_count(packet_size));
  for (ByteView rest = frame.bytes; !rest.empty(); ++header.index) {
    // Entries are compared by equality and from the front, so `plan` must ascend by
    // `first_packet`; an entry that was passed over would block those behind it.
    if (!plan.empty() && plan.front().first_packet == header.index) {
      transmission.set_fec_k_n(plan.front().code.k, plan.front().code.n);
      plan = plan.subspan(1);
    }
    const ByteView slice = rest.first(std::min(packet_size, rest.size()));
    rest = rest.subspan(slice.size());
    transmission.send_video_packet(frame.key ? MediaKind::kKeyVideo : MediaKind::kVideo,
                                   {frame.time_tag, frame.ssrc, rest.empty()},
                                   PPN::serialize(header, TurnData(to_bytes(slice))));
  }
}

}  // namespace plax
