// How a video frame is cut into packets, and how many repair packets protect them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/qos/call_conditions.h"
#include "engine/qos/upstream_loss.h"
#include "engine/recovery/transmission_types.h"

namespace plax {

// Small packets make FEC and retransmission finer, but cost the relay more.
struct VideoPacketSizes {
  static constexpr size_t kMax = 1300;
  static VideoPacketSizes for_active_members(int count);

  size_t mid = 650;
  size_t small = 500;
  size_t min = 300;
};

// What the choices below depend on.
struct ProtectionInputs {
  const CallConditions& call;
  LossFigures loss;
  bool arq_preferred = false;  // retransmission is on and the round trip short
};

size_t get_video_packet_size(size_t frame_bytes, bool key, const VideoPacketSizes& sizes,
                             const ProtectionInputs& inputs);

// Repair packets in percent of media packets, by classes of loss.
int get_video_p_redundancy_rate(const LossFigures& loss, bool arq_preferred);

inline constexpr int kBinomialMaxN = 64;

// The smallest n, up to 5/3 of k, at which 99 % of the groups can be rebuilt.
int choose_fec_n(int k, float loss_percent);

// The code that applies from a packet of a frame onwards.
struct FecCodeChange {
  size_t first_packet = 0;
  FecGroupSize code;

  bool operator==(const FecCodeChange&) const = default;
};

// Chooses the FEC groups of one stream, and keeps the share of its bitrate that they take.
class VideoRedundancy {
 public:
  // No group reaches beyond its frame, so none waits for the next one. None has more packets than
  // `largest_group`: a shared document goes out under an older FEC head than its peer could read.
  std::vector<FecCodeChange> plan_frame(size_t packet_count, bool key,
                                        const ProtectionInputs& inputs,
                                        int largest_group = kBinomialMaxN);
  // After a frame. `code` is the one in force for ordinary frames.
  void update_video_red_ratio(std::optional<FecGroupSize> code);
  // While no frames are sent, the share follows the loss alone.
  void assume_from_loss(const LossFigures& loss);

  // The share of the stream's bitrate to keep back for repair and resent packets.
  float ratio() const { return ratio_; }
  // The same in percent of the media, for ordinary frames; nothing under the older schemes.
  std::optional<int> percent() const { return percent_; }

 private:
  FecGroupSize calc_video_red(int k, bool key, const ProtectionInputs& inputs, int largest_group);

  std::optional<int> percent_;
  bool key_frame_planned_ = false;
  float ratio_ = 0;
};

}  // namespace plax
