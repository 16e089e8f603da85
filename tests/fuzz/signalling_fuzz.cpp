// The publish/subscribe signalling: kPubSub payloads from the relay, into a module that publishes
// and subscribes. The first byte of an input chooses between a raw KCP datagram and, so that the
// commands themselves are reached quickly, lines of text that the target puts into well-formed KCP
// segments as the relay would.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/protocol/super_header.h"
#include "engine/protocol/wire.h"
#include "engine/signalling/kcp_segment.h"
#include "engine/signalling/subscribe_module.h"

namespace {

using plax::Bytes;
using plax::ByteView;

constexpr uint64_t kChannelId = 1001;
constexpr uint64_t kUid = 7;

std::vector<Bytes> as_kcp(ByteView lines) {
  std::vector<Bytes> datagrams;
  uint32_t sn = 0;
  while (!lines.empty()) {
    const auto end = std::find(lines.begin(), lines.end(), '\n');
    const ByteView line(lines.begin(), end);
    lines = ByteView(end == lines.end() ? end : end + 1, lines.end());
    plax::KcpSegment segment;
    segment.sn = sn++;
    segment.free_window = 128;
    segment.data = plax::wire::make_datagram(
        plax::SUPER_HEADER(plax::Command::kConnectKcp, 0, 0, kChannelId), line);
    if (segment.data.size() > plax::KcpSegment::kMaxDataBytes) continue;
    plax::append_kcp_segment(segment, datagrams);
  }
  return datagrams;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  plax::SubscribeModule module({.channel_id = kChannelId, .client_id = kUid, .mask = 0}, 0, {});
  module.Reset();
  module.UpdateSvrUid(0x1000);
  module.publish_audio();
  module.publish_video({{plax::VideoSimulcastRes::kLow, {320, 180, 15}}}, {});
  module.subscribe_audio();
  module.subscribe_video(8, plax::VideoSimulcastRes::kLow);
  const ByteView input(data + 1, size - 1);
  const std::vector<Bytes> datagrams =
      data[0] & 1 ? as_kcp(input) : std::vector<Bytes>{plax::to_bytes(input)};
  for (const Bytes& datagram : datagrams) {
    module.on_recv_data(datagram);
    module.update();
  }
  module.on_timer();
  module.OnUserJoin(8, false);
  module.CheckUserRecorder(8);
  return 0;
}
