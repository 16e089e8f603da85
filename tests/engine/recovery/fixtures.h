#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/byte_io.h"
#include "engine/recovery/fec_head.h"
#include "engine/recovery/transmission.h"

namespace plax::test {

inline constexpr auto kSession = TransmissionMode::kMediaSession;
inline constexpr auto kLive = TransmissionMode::kUdpLive;
inline constexpr auto kAudio = MediaKind::kAudio;
inline constexpr auto kVideo = MediaKind::kVideo;

// Starts with its number; its length and its other bytes depend on it too.
inline Bytes numbered_payload(uint32_t number) {
  Bytes payload;
  append_le<uint32_t>(payload, number);
  for (uint32_t i = 0; i < 16 + number * 7 % 23; ++i) append_le<uint8_t>(payload, number * 31 + i);
  return payload;
}

// The number of an intact payload, else -1.
inline int64_t number_of(ByteView payload) {
  const auto number = ByteReader(payload).read<uint32_t>();
  return to_bytes(payload) == numbered_payload(number) ? int64_t{number} : -1;
}

inline FecHead head_of(ByteView packet) {
  return unpack_fec_head_plax(packet).value().head;
}

// Records what one transmission sends and what another passes on.
struct Tap {
  void attach(Transmission& sender, Transmission& receiver) {
    sender.packet_output = [this](ByteView packet, const SendContext& context) {
      sent.push_back(to_bytes(packet));
      contexts.push_back(context);
    };
    receiver.unpacked_output = [this](const UnpackedPacket& packet) {
      numbers.push_back(number_of(packet.payload));
      received.emplace_back(packet).payload = {};
    };
  }

  std::vector<Bytes> sent;
  std::vector<SendContext> contexts;
  std::vector<int64_t> numbers;
  std::vector<UnpackedPacket> received;
};

}  // namespace plax::test
