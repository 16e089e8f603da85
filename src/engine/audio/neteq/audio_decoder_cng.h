// RFC 3389 comfort noise: silence descriptors set a level and a spectrum, towards which the
// generated noise glides.
#pragma once

#include <array>

#include "engine/audio/neteq/audio_decoder.h"

namespace plax::neteq {

class PLAX_AudioDecoderCng final : public PLAX_AudioDecoder {
 public:
  static constexpr size_t kMaxLength = 640;
  static constexpr int kLengthErrorCode = 6140;
  static constexpr size_t kOrder = 12;

  void Init() override { state_ = {}; }
  // Descriptors hold no audio.
  size_t Decode(ByteView /*payload*/, Samples /*out*/) override { return 0; }

  void UpdateSid(ByteView descriptor);
  // False when more than `kMaxLength` samples are asked for.
  bool Generate(Samples out, bool new_period);

 private:
  struct State {
    uint32_t seed = 7777;
    int32_t target_energy = 0;
    int32_t used_energy = 0;
    std::array<int16_t, kOrder> target_reflection{};  // Q15
    std::array<int16_t, kOrder> used_reflection{};
    std::array<int16_t, kOrder> filter_state{};
    std::array<int16_t, kOrder> filter_state_low{};
  };

  State state_;
};

}  // namespace plax::neteq
