// Echoes of the UDP probes, from a relay and from a live server.
#include <cstddef>
#include <cstdint>

#include "engine/probe/probe_packets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const plax::ByteView datagram(data, size);
  for (const auto& echo : {plax::read_relay_echo(datagram), plax::read_live_echo(datagram)}) {
    // What the detection does with an echo: its payload and properties are read.
    if (echo) (void)(echo->payload.size() + echo->props.has(""));
  }
  return 0;
}
