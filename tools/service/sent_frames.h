// The video frames that members put on the wire, told apart by the heads of the media datagrams
// as they leave each sender, before its link can lose them. It does no I/O and is not thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "engine/protocol/super_header.h"

namespace plax::service {

struct SentFrame {
  int64_t first_us = 0;  // When its first fragment went out, on the clock of the caller.
  // From the frame's own head, in its first fragment; 0 when that did not go out or holds none.
  uint32_t width = 0;
  uint32_t height = 0;
};

class SentFrames {
 public:
  // A frame is sent once each of its fragments has gone out in a media datagram. Repair packets,
  // which repeat or rebuild what went out before, do not count.
  void on_datagram(const SUPER_HEADER& header, ByteView datagram, int64_t time_us);

  // Of one member, by stream, named by its layer's regular video command (Command::kVideo in a
  // two-party call, Command::kVideoLow, ... in a meeting), each in the order its frames became
  // whole.
  std::map<Command, std::vector<SentFrame>> of(uint64_t uid) const;

 private:
  struct Partial {
    SentFrame frame;
    uint16_t total = 0;
    std::set<uint16_t> indices;
  };
  struct Stream {
    std::map<uint32_t, Partial> partial;  // By frame number.
    std::set<uint32_t> whole;             // The latest frame numbers that became whole.
    std::vector<SentFrame> sent;
  };

  std::map<std::pair<uint64_t, Command>, Stream> streams_;  // By sender and stream.
};

}  // namespace plax::service
