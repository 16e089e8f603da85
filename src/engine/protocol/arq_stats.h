// Retransmission figures of one transmission. Adding two records sums their counts and keeps the
// larger of their peaks.
#pragma once

#include <cstdint>

namespace plax {

// The side that asks.
struct ArqRecvStat {
  struct Medium {
    uint64_t given_up = 0;  // Missing packets that are no longer asked for.
    uint64_t max_arq_delay_ms = 0;
    uint64_t max_first_nack_wait_ms = 0;
    uint64_t max_nack_interval_ms = 0;

    bool operator==(const Medium&) const = default;
  };

  Medium video;
  Medium audio;

  ArqRecvStat operator+(const ArqRecvStat& other) const;
  bool operator==(const ArqRecvStat&) const = default;
};

// The side that answers.
struct ArqRespondStat {
  struct Medium {
    uint64_t total_pkts = 0;  // Filed and resent.
    uint64_t arq_pkts = 0;    // Resent.
    uint64_t redundant_pkts = 0;
    uint64_t max_respond_pkts = 0;  // The most times that one packet was sent.
    uint64_t source_pkts = 0;

    bool operator==(const Medium&) const = default;
  };

  Medium video;
  Medium audio;

  ArqRespondStat operator+(const ArqRespondStat& other) const;
  bool operator==(const ArqRespondStat&) const = default;
};

}  // namespace plax
