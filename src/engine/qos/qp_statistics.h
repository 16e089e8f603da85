#pragma once

#include <plax/engine_types.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>

#include "engine/qos/averages.h"
#include "engine/qos/h264_bitstream_parser.h"

namespace plax {

// The mean quantiser of the frames sent on each stream. Thread-safe, with a lock of its own
// because a whole frame is scanned under it.
class QpStatistics {
 public:
  // `frame` begins with its VideoFrameHead.
  void parse_h264_qp(ByteView frame, uint32_t ssrc);

  // Two readers, each with its own period. The first leaves out streams without frames; the second
  // gives 0 for one.
  PerLayer<uint8_t> take_means_for_statistics();
  // 0 for a stream without frames, which it makes no record of.
  uint32_t take_mean_for_encoder_report(uint32_t ssrc);

  // A stream that is published no more.
  void forget_stream(uint32_t ssrc);
  std::set<uint32_t> streams_on_record();

 private:
  struct Stream {
    H264BitstreamParser parser;
    PeriodMean for_statistics;
    PeriodMean for_encoder_report;
  };

  std::mutex mutex_;
  std::map<uint32_t, Stream> streams_;
};

}  // namespace plax
