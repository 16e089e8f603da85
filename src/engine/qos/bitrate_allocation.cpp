/*
 * A total in bit/s is divided into codec rates in kbit/s, without any state kept between calls.
 * Audio's normal rate and overhead are set aside first, and video shares what is left after its
 * redundancy. When that is too little, audio is worked out from the whole path instead. With two
 * streams, the low one is served before the high one, which gets a rate only if both fit.
 */
#include "engine/qos/bitrate_allocation.h"

#include <algorithm>

#include "base/engine_log.h"
#include "engine/congestion/saturate.h"

namespace plax {
namespace {

constexpr double kAudioShareOfSurplus = 0.1;
// Encoders overshoot, so they are asked for less than there is.
constexpr double kEncoderHeadroom = 0.85;

uint32_t kbps(auto value) {
  return saturate<uint32_t>(value);
}

// All of a narrow path, less a margin when it is very narrow.
uint32_t audio_alone_kbps(int64_t total_bps, const AudioDemand& audio) {
  // With no redundant copies the overhead is 20 kbps, so a path of 60 kbps leaves 40 and audio
  // gets 36. If the path does not even cover the overhead, audio still asks for 10.
  constexpr int64_t kLastResortKbps = 12;
  const int64_t left_kbps = total_bps / 1000 - audio.overhead_kbps();
  if (left_kbps < 0) return kbps(0.9 * kLastResortKbps);
  return total_bps < 80'000 ? kbps(0.9 * static_cast<double>(left_kbps)) : kbps(left_kbps);
}

}  // namespace

Allocation allocate_one_stream(uint32_t total_bps, const AudioDemand& audio, float red_ratio,
                               uint32_t ssrc) {
  Allocation result;
  // The subtraction is done in signed 64 bits, so a total below the reserve gives a negative
  // surplus and takes the else branch.
  const auto surplus_bps = static_cast<double>(total_bps - audio.reserved_bps());
  // Redundancy raises the bar: at a ratio of 0.5 the surplus must exceed 90 kbps, not 60.
  if (surplus_bps > (red_ratio + 1) * kStreamOverheadKbps * 1000) {
    const int64_t extra_kbps = kbps(surplus_bps * kAudioShareOfSurplus / 1000);
    result.audio_kbps = kbps(std::min(audio.normal_kbps() + extra_kbps, audio.best_kbps()));
  } else {
    constexpr int64_t kMaxKbpsPerCopy = 30;
    result.audio_kbps = audio_alone_kbps(total_bps, audio);
    // The cap frees bandwidth for video even on this branch. With 90 kbps, one copy and no video
    // redundancy, audio drops from 70 to 30, its overhead takes 20, and video gets half of the
    // remaining 40.
    if (result.audio_kbps / audio.copies() > kMaxKbpsPerCopy) {
      result.audio_kbps = kbps(audio.copies() * kMaxKbpsPerCopy);
    }
  }

  // Recomputed from what audio really got. With 1040 kbps, one copy and a best rate of 48, audio
  // takes 48 plus 20, which leaves 972 and gives video 826.
  const int64_t audio_total_kbps = result.audio_kbps + audio.overhead_kbps();
  const int64_t spare_kbps = total_bps / 1000 - audio_total_kbps;
  const uint32_t video_kbps = kbps((1 - red_ratio) * static_cast<float>(spare_kbps));
  // Of a small share, headers take half.
  result.high_kbps = video_kbps < 100 ? video_kbps / 2 : kbps(kEncoderHeadroom * video_kbps);
  ELOG_DETAIL(kTrace,
              "one stream bitrate allocating in_bitrate:%d, ori_v_codec:%u, real_v_codec:%u, "
              "audio_normal_commit_bps:%d, audio_kbps_target:%d, audio_allocated_kbps:%d, "
              "v_red:%.2f, ssrc:%x",
              total_bps, result.high_kbps, result.high_kbps, saturate<int>(audio.reserved_bps()),
              result.audio_kbps, kbps(audio_total_kbps), red_ratio, ssrc);
  return result;
}

Allocation allocate_two_streams(uint32_t total_bps, const AudioDemand& audio, float red_ratio,
                                StreamDemand high, StreamDemand low) {
  // Past this check the amount left for video is above zero.
  if (total_bps <= audio.reserved_bps()) {
    const uint32_t audio_kbps = audio_alone_kbps(total_bps, audio);
    ELOG_DETAIL(kTrace,
                "[simulcast] s1 bw allocating target:%u no video codec, audio_alloc:%u, "
                "audio_target:%u",
                total_bps, kbps(audio_kbps + audio.overhead_kbps()), audio_kbps);
    return {.audio_kbps = audio_kbps};
  }

  Allocation result{.audio_kbps = kbps(audio.normal_kbps())};
  const auto video_bps =
      saturate<int64_t>((1.0 - red_ratio) * static_cast<double>(total_bps - audio.reserved_bps()));
  const int64_t low_needs_kbps = int64_t{low.kbps} + kStreamOverheadKbps;
  const int64_t high_needs_kbps = int64_t{high.kbps} + kStreamOverheadKbps;
  // Both streams' headers are counted, so a surplus of 0 already pays for both.
  const int64_t surplus_bps = video_bps - (low_needs_kbps + high_needs_kbps) * 1000;

  if (video_bps < low_needs_kbps * 1000) {
    // Less than the headers alone would cost: the low stream gets half of it, as dividing by 2000
    // halves and converts to kbps.
    const bool trickle = video_bps < kStreamOverheadKbps * 1000;
    result.low_kbps =
        trickle ? kbps(video_bps / 2000) : kbps(0.7 * static_cast<double>(low_needs_kbps));
    ELOG_DETAIL(kTrace,
                "[simulcast] s%d bw allocating target:%u, v_res:%.2f, low ssrc:%x codec:%u, "
                "audio_alloc:%u",
                trickle ? 2 : 3, total_bps, red_ratio, low.ssrc, result.low_kbps,
                result.audio_kbps);
  } else if (surplus_bps < 0) {
    // The high stream's least does not fit, so what exceeds the low stream's need goes to audio.
    // For needs of 260 and 460 kbps and 500 to share, the low stream gets 180 and audio 240 more.
    result.low_kbps = kbps(0.9 * low.kbps);
    result.audio_kbps += kbps(video_bps / 1000 - low_needs_kbps);
    ELOG_DETAIL(kTrace,
                "[simulcast] s4 bw allocating target:%u, v_res:%.2f, high_res_min:%u, low ssrc:%x "
                "codec:%u, audio_alloc:%u",
                total_bps, red_ratio, high.kbps, low.ssrc, result.low_kbps, result.audio_kbps);
  } else {
    const double surplus_kbps = static_cast<double>(surplus_bps) / 1000;
    result.low_kbps = low.kbps;
    result.audio_kbps = std::min(kbps(result.audio_kbps + surplus_kbps * kAudioShareOfSurplus),
                                 kbps(audio.best_kbps()));
    // The high stream gets its need plus 90 % of the surplus, even if audio's cap leaves part of
    // its tenth unused. A surplus of 280 kbps over a need of 460 gives 712, and 605 after the
    // headroom.
    result.high_kbps = kbps((surplus_kbps * (1 - kAudioShareOfSurplus) + kbps(high_needs_kbps)) *
                            kEncoderHeadroom);
    ELOG_DETAIL(kTrace,
                "[simulcast] bw allocating target:%u, v_res:%.2f, low ssrc:%x l_ori_c:%u, "
                "l_real_c:%u, high ssrc:%x h_ori_c:%u, h_real_c:%u, a_codec:%u",
                total_bps, red_ratio, low.ssrc, result.low_kbps, result.low_kbps, high.ssrc,
                result.high_kbps, result.high_kbps, result.audio_kbps);
  }
  return result;
}

}  // namespace plax
