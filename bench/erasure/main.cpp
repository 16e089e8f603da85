// Measures the erasure code on one core, in megabytes of source per second of processor time, for
// (10, 14) groups of 1200-byte packets.
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

#include "engine/recovery/erasure_code.h"

namespace {

using namespace plax;

constexpr int kSources = 10;
constexpr int kGroupSize = 14;
constexpr int kRepairs = kGroupSize - kSources;
constexpr size_t kPacketSize = 1200;

template <typename Work>
double source_megabytes_per_second(Work process_group) {
  constexpr int kGroupsPerReading = 1000;
  const std::clock_t start = std::clock();
  double groups = 0;
  double seconds = 0;
  while (seconds < 0.5) {
    for (int i = 0; i < kGroupsPerReading; ++i) process_group();
    groups += kGroupsPerReading;
    seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  }
  return groups * kSources * kPacketSize / seconds / 1e6;
}

}  // namespace

int main() {
  // A fixed seed gives the same packets in every run.
  std::mt19937 random(1);
  std::vector<Bytes> packets(kGroupSize, Bytes(kPacketSize));
  for (Bytes& packet : packets) {
    for (uint8_t& byte : packet) byte = static_cast<uint8_t>(random());
  }

  const fec_code code = fec_code_new(kSources, kGroupSize).value();
  const std::vector<ByteView> sources(packets.begin(), packets.begin() + kSources);
  const double encoding = source_megabytes_per_second([&] {
    // Writes packets 10 to 13, replacing the random bytes they were filled with; decoding below
    // relies on these repairs.
    for (int i = kSources; i < kGroupSize; ++i) fec_code_encode(code, sources, i, packets[i]);
  });

  // The worst case: as many sources lost as there are repair packets.
  std::vector<FecShard> received;
  // Packets 4 to 13 arrive: six sources and four repairs, just the ten shards that a group has
  // sources.
  for (int i = kRepairs; i < kGroupSize; ++i) received.push_back({i, packets[i]});
  std::vector<Bytes> rebuilt(kRepairs, Bytes(kPacketSize));
  const double decoding = source_megabytes_per_second([&] {
    for (int i = 0; i < kRepairs; ++i) fec_code_decode(kGroupSize, received, i, rebuilt[i]);
  });

  // Leaves sources 0 to 3, the ones withheld from the decoder, to compare with what it rebuilt.
  packets.resize(kRepairs);
  if (rebuilt != packets) {
    std::fputs("the rebuilt packets differ from the sources\n", stderr);
    return 1;
  }
  std::printf("erasure_encode_mb_per_s %.0f\nerasure_decode_mb_per_s %.0f\n", encoding, decoding);
}
