#include "engine/live_push/live_packetizer.h"

#include <algorithm>

#include "engine/protocol/live_packets.h"
#include "net/marshal.h"

namespace PLAX_UDP_LIVE {
namespace {

plax::Bytes marshal(const PPN::Marshallable& message) {
  return PPN::serialize(message);
}

FragmentPosition position_of(size_t index, size_t count) {
  if (count == 1) return FragmentPosition::kWhole;
  if (index == 0) return FragmentPosition::kFirst;
  return index + 1 == count ? FragmentPosition::kLast : FragmentPosition::kMiddle;
}

std::vector<MediaUnitParts> packetize(plax::ByteView payload, size_t fragment_size,
                                      PayloadKind kind, uint32_t timestamp,
                                      const plax::Bytes& extension, uint16_t& counter) {
  std::vector<MediaUnitParts> units;
  if (payload.empty() || fragment_size == 0) return units;
  const size_t count = (payload.size() + fragment_size - 1) / fragment_size;
  for (size_t i = 0; i < count; ++i) {
    UdpLiveMediaPacketHeader head;
    head.has_extension = true;
    head.fragment_position = position_of(i, count);
    head.payload_kind = kind;
    head.media_seq = ++counter;
    head.timestamp = timestamp;
    const size_t offset = i * fragment_size;
    const size_t length = i + 1 == count ? payload.size() - offset : fragment_size;
    units.push_back({marshal(head), extension, payload.subspan(offset, length)});
  }
  return units;
}

}  // namespace

plax::Bytes audio_payload(plax::ByteView aac_frame, float sample_rate_hz) {
  // The rate is compared as if in kHz, so any real rate ends in the last class.
  uint8_t tag = 0xAF;
  if (sample_rate_hz <= 0) {
    tag = 0x00;
  } else if (sample_rate_hz <= 5.5F) {
    tag = 0xA3;
  } else if (sample_rate_hz <= 11) {
    tag = 0xA7;
  } else if (sample_rate_hz <= 22) {
    tag = 0xAB;
  }
  plax::Bytes payload{tag, 0x01};
  payload.insert(payload.end(), aac_frame.begin(), aac_frame.end());
  return payload;
}

size_t video_fragment_size(size_t frame_bytes) {
  if (frame_bytes < kMinVideoFragments) return frame_bytes;
  return std::min(frame_bytes / kMinVideoFragments, kMaxFragmentBytes);
}

std::vector<MediaUnitParts> packetize_audio(plax::ByteView payload, uint32_t timestamp,
                                            uint16_t& counter) {
  // The info always names 44.1 kHz mono, whatever the rate: servers rely on it.
  PlaxUDPLiveExtensionHeader ext_head;
  ext_head.ext_id = UdpLiveMediaExtensionID0_AudioInfo::kId;
  ext_head.ext_length = UdpLiveMediaExtensionID0_AudioInfo::kLength;
  UdpLiveMediaExtensionID0_AudioInfo info;
  info.rate_class = 5;
  plax::Bytes extension = marshal(ext_head);
  const plax::Bytes body = marshal(info);
  extension.insert(extension.end(), body.begin(), body.end());
  return packetize(payload, kMaxFragmentBytes, PayloadKind::kAudio, timestamp, extension, counter);
}

std::vector<MediaUnitParts> packetize_video(plax::ByteView frame, uint32_t timestamp, bool key,
                                            uint16_t width, uint16_t height, uint16_t& counter) {
  PlaxUDPLiveExtensionHeader ext_head;
  ext_head.ext_id = UdpLiveMediaExtensionID1_VideoInfo::kId;
  ext_head.ext_length = UdpLiveMediaExtensionID1_VideoInfo::kLength;
  UdpLiveMediaExtensionID1_VideoInfo info;
  info.width = width;
  info.height = height;
  plax::Bytes extension = marshal(ext_head);
  const plax::Bytes body = marshal(info);
  extension.insert(extension.end(), body.begin(), body.end());
  return packetize(frame, video_fragment_size(frame.size()),
                   key ? PayloadKind::kKeyFrame : PayloadKind::kDeltaFrame, timestamp, extension,
                   counter);
}

}  // namespace PLAX_UDP_LIVE
