#include "engine/protocol/arq_stats.h"

#include <algorithm>

namespace plax {
namespace {

ArqRecvStat::Medium combine(const ArqRecvStat::Medium& a, const ArqRecvStat::Medium& b) {
  return {a.given_up + b.given_up, std::max(a.max_arq_delay_ms, b.max_arq_delay_ms),
          std::max(a.max_first_nack_wait_ms, b.max_first_nack_wait_ms),
          std::max(a.max_nack_interval_ms, b.max_nack_interval_ms)};
}

ArqRespondStat::Medium combine(const ArqRespondStat::Medium& a, const ArqRespondStat::Medium& b) {
  return {a.total_pkts + b.total_pkts, a.arq_pkts + b.arq_pkts, a.redundant_pkts + b.redundant_pkts,
          std::max(a.max_respond_pkts, b.max_respond_pkts), a.source_pkts + b.source_pkts};
}

}  // namespace

ArqRecvStat ArqRecvStat::operator+(const ArqRecvStat& other) const {
  return {combine(video, other.video), combine(audio, other.audio)};
}

ArqRespondStat ArqRespondStat::operator+(const ArqRespondStat& other) const {
  return {combine(video, other.video), combine(audio, other.audio)};
}

}  // namespace plax
