/*
 * Decides how large a frame's packets are and which FEC codes cover them, by the peer's media
 * version, the loss and whether retransmission is preferred. Older peers get fixed groups of about
 * four, one version gets repair by loss class, and newer ones get the code whose computed chance
 * of recovery is high enough. plan_frame splits the frame into groups and leaves behind the repair
 * percentage of ordinary frames; update_video_red_ratio, called after the frame, turns that or the
 * code in force into the share of bitrate to keep back.
 */
#include "engine/qos/video_redundancy.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/engine_log.h"

namespace plax {
namespace {

// Peers of this version take groups of up to 31 packets, older ones only a few fixed codes, and
// newer ones up to 64.
constexpr uint16_t kClassTableVersion = 33;
constexpr size_t kClassTableMaxK = 21;
constexpr int kClassTableMaxN = 31;
constexpr size_t kBinomialMaxK = 32;

size_t divide_rounding_up(size_t value, size_t divisor) {
  return (value + divisor - 1) / divisor;
}

// The chance that at least k of n packets arrive.
long double recovery_probability(int k, int n, long double loss) {
  long double sum = 0;
  long double ways = 1;  // of losing `lost` out of n
  for (int lost = 0; lost <= n - k; ++lost) {
    sum += ways * std::pow(1 - loss, n - lost) * std::pow(loss, lost);
    // Steps from one binomial coefficient to the next without factorials: for n = 4 it runs 1, 4,
    // 6. The sum treats losses as independent of each other.
    ways = ways * (n - lost) / (lost + 1);
  }
  return sum;
}

bool uses_fixed_codes(bool key, const CallConditions& call) {
  if (call.media_version() < kClassTableVersion) return true;
  // For peers that know the newer codes, this applies outside meeting mode to a reduced peer,
  // except for key frames under adaptive FEC.
  return !call.meeting_mode && call.peer_is_reduced() && !(key && call.strategy.adaptive_fec);
}

// Groups of four; the last takes the remainder as well.
std::vector<FecCodeChange> fec_groups_table(size_t count) {
  const auto code = [](size_t k) {
    constexpr std::array kN{3, 4, 5, 6, 7, 8, 10};
    return FecGroupSize{static_cast<int>(k), kN[k - 1]};
  };
  if (count < 8) return {{0, code(count)}};
  if (count % 4 == 0) return {{0, code(4)}};
  // For 10 packets the last group has 4 + 2 = 6 sources, so the plan is (4, 6) from packet 0 and
  // (6, 8) from packet 4. It has at most 7, the end of the table above.
  const size_t last_k = 4 + count % 4;
  return {{0, code(4)}, {count - last_k, code(last_k)}};
}

int class_table_n(int k, bool key, const ProtectionInputs& inputs) {
  const int percent = get_video_p_redundancy_rate(inputs.loss, inputs.arq_preferred);
  // Rounds up: 5 packets at 30 % make 749 / 100, so n is 7.
  int n = ((percent + 100) * k + 99) / 100;
  if (inputs.loss.cur_lr <= 35) {
    // At lower loss a key frame of one or two packets goes without repair, while large groups get
    // at least two or three repair packets whatever the percentage says.
    if (key && k <= 2) n = k;
    if (k >= 12) n = std::max(n, k + (key ? 3 : 2));
  }
  return std::min(n, kClassTableMaxN);
}

// Resent packets take bandwidth too, for which twice the loss is kept back.
int with_room_for_resends(int percent, const LossFigures& loss) {
  return std::min(std::max(percent, saturate<int>(2 * loss.avg_mid_loss)), 100);
}

float share_of_total(int percent) {
  // Converts percent of the media into a share of media and repair together: 50 % becomes 1 - 1 /
  // 1.5, a third.
  return 1 - 1 / (1 + static_cast<float>(percent) / 100);
}

}  // namespace

VideoPacketSizes VideoPacketSizes::for_active_members(int count) {
  // With all three sizes equal, every branch of get_video_packet_size comes to 1300 bytes.
  if (count >= 4) return {kMax, kMax, kMax};
  return count == 3 ? VideoPacketSizes{.min = 600} : VideoPacketSizes{};
}

size_t get_video_packet_size(size_t frame_bytes, bool key, const VideoPacketSizes& sizes,
                             const ProtectionInputs& inputs) {
  constexpr size_t kMax = VideoPacketSizes::kMax;
  const uint16_t version = inputs.call.media_version();
  if (!inputs.call.strategy.adaptive_fec) return kMax;
  // Aims at about ten packets for a key frame and six for others: an ordinary frame of 6000 bytes
  // is cut at 1000.
  if (inputs.arq_preferred) return std::clamp(frame_bytes / (key ? 10 : 6), sizes.min, kMax);
  if (version < kClassTableVersion) return kMax;
  if (version == kClassTableVersion) return frame_bytes < 9100 ? sizes.mid : kMax;

  // As far as it goes, a frame becomes one group of many packets.
  if (key) return frame_bytes < 20'800 ? sizes.mid : kMax;
  const size_t small_packets = frame_bytes / sizes.small;
  // Short frames get the smallest packets so that there is more to spread the repair over: 3000
  // bytes become ten packets of 300 instead of six of 500. A 20,000-byte frame would make 40 small
  // ones, so it is cut at 645.
  if (small_packets < 8) return sizes.min;
  return small_packets > 31 ? std::min(frame_bytes / 31, kMax) : sizes.small;
}

int get_video_p_redundancy_rate(const LossFigures& loss, bool arq_preferred) {
  int percent = 100;
  if (loss.avg_loss < (arq_preferred ? 0.5f : 0.1f)) {
    percent = arq_preferred ? 0 : 5;
  } else if (loss.avg_loss < 2) {
    percent = 10;
  } else if (loss.avg_loss < 5) {
    percent = 30;
  } else if (loss.avg_loss < 10) {
    percent = 50;
  }
  // The second loss figure can lift the class: an average of 3 gives 30 %, but a mid loss of 45
  // makes it 45.
  return std::max(percent, saturate<int>(loss.avg_mid_loss));
}

// Starts at the n that covers the average loss and adds packets until the chance suffices. For k =
// 10 at 5 % loss it starts at 11, finds 0.898 and 0.980 too low, and stops at 13 with 0.997. The
// 5/3 limit bounds the search, not the start, so a single packet with loss of 1 % or more still
// gets n = 2.
int choose_fec_n(int k, float loss_percent) {
  if (loss_percent < 1) return k;
  const double percent = std::min(loss_percent, 100.f);
  const int max_n = std::min(5 * k / 3, kBinomialMaxN);
  int n = static_cast<int>(std::ceil((100 + percent) * k / 100));
  while (n < max_n && recovery_probability(k, n, percent / 100) < 0.99L) ++n;
  return std::min(n, kBinomialMaxN);
}

std::vector<FecCodeChange> VideoRedundancy::plan_frame(size_t packet_count, bool key,
                                                       const ProtectionInputs& inputs,
                                                       int largest_group) {
  const CallConditions& call = inputs.call;
  const bool binomial = call.media_version() > kClassTableVersion;
  if (!binomial) {
    // Clearing both makes update_video_red_ratio go by the code in force.
    percent_.reset();
    key_frame_planned_ = false;
  }
  if (packet_count == 0) return {};
  if (uses_fixed_codes(key, call)) return fec_groups_table(packet_count);

  // Equal groups, and a last one that takes what is left.
  const auto k_with_room_for_repair = static_cast<size_t>((largest_group + 1) * 2 / 3);
  // About a third of a group is left for repair: a `largest_group` of 31 allows 21 sources. It
  // must be at least 1, or `max_k` would be 0 and the division below would fail.
  const size_t max_k = std::min(binomial ? kBinomialMaxK : kClassTableMaxK, k_with_room_for_repair);
  const size_t max_last_k =
      call.meeting_mode || call.strategy.adaptive_fec ? max_k : std::min(max_k, kClassTableMaxK);
  // With 70 packets and a `max_k` of 32 there are three groups, so k is 23. Taking off whole
  // groups brings the remainder from 47 to 24, and the second code starts at packet 46.
  const size_t k = packet_count / divide_rounding_up(packet_count, max_k);
  size_t last_k = packet_count - k;
  while (last_k > max_last_k && last_k >= k) last_k -= k;

  const auto code = [&](size_t sources) {
    return calc_video_red(static_cast<int>(sources), key, inputs, largest_group);
  };
  std::vector<FecCodeChange> plan{{0, code(k)}};
  if (last_k > 0) plan.push_back({packet_count - last_k, code(last_k)});
  return plan;
}

FecGroupSize VideoRedundancy::calc_video_red(int k, bool key, const ProtectionInputs& inputs,
                                             int largest_group) {
  if (inputs.call.media_version() == kClassTableVersion) {
    return {k, std::min(class_table_n(k, key, inputs), largest_group)};
  }

  const LossFigures& loss = inputs.loss;
  const int n = std::min(choose_fec_n(k, loss.avg_loss), largest_group);
  // Key frames leave `percent_` alone, as it describes ordinary frames.
  if (key) {
    key_frame_planned_ = true;
    return {k, n};
  }
  // A one-packet frame is doubled, which says little about the stream's rate.
  const int repair_percent = std::min((n - k) * 100 / k, k == 1 ? 50 : 100);
  // A code of (10, 13) gives 30 %; a mid loss of 20 lifts that to 40.
  percent_ = with_room_for_resends(repair_percent, loss);
  if (n > k) {
    ELOG_DETAIL(kTrace,
                "calc video red, k:%d, n:%d, avg_loss:%f, avg_mid_loss:%f, p_redundancy_rate:%d, "
                "video_P_redundancy_rate_:%d",
                k, n, loss.avg_loss, loss.avg_mid_loss, repair_percent, *percent_);
  }
  return {k, n};
}

void VideoRedundancy::update_video_red_ratio(std::optional<FecGroupSize> code) {
  // The percentage counts once a key frame has been planned. With neither it nor a code, `ratio_`
  // keeps its last value.
  if (percent_ && key_frame_planned_) {
    ratio_ = share_of_total(*percent_);
  } else if (code) {
    const int repair = code->n - code->k;
    ratio_ = repair < code->k ? static_cast<float>(repair) / static_cast<float>(code->k) : 0.67f;
  }
}

void VideoRedundancy::assume_from_loss(const LossFigures& loss) {
  // A mid loss of 10 gives 20 %, and so a share of 0.167.
  percent_ = with_room_for_resends(0, loss);
  ratio_ = share_of_total(*percent_);
}

}  // namespace plax
