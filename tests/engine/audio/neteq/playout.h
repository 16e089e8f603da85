// A sender, a network and a sound card around one jitter buffer, in simulated time.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include "engine/audio/neteq/neteq_impl.h"
#include "support/media/test_voice.h"
#include "support/simulated_clock.h"

namespace plax::neteq {

// Payloads are plain samples.
class PcmDecoder final : public AudioJitterDecoder {
 public:
  Frame Decode(ByteView packet, std::span<int16_t> out) override {
    const size_t samples = std::min(packet.size() / 2, out.size());
    std::memcpy(out.data(), packet.data(), 2 * samples);
    return {samples};
  }
  size_t ZeroFill(std::span<int16_t>) override { return 0; }
  int PacketDuration(ByteView) override { return 0; }
};

// Packets leave the sender on a schedule, wait in `in_flight_` and enter the jitter buffer once
// their delay is over, while one 10 ms block is pulled per turn. Only `run` moves time; `pull`
// alone takes a block at the present moment. `decoder` has to stay declared ahead of `neteq`,
// which is constructed with it.
class Playout {
 public:
  static constexpr double kLost = -1;

  // `source` is interleaved, and sent in a loop.
  Playout(PLAX_NetEq::Config config, PLAX_AudioVector source)
      : neteq(config, decoder), source(std::move(source)), config_(config) {
    neteq.EnableVad();
  }

  static ByteView bytes(SampleView samples) {
    return {reinterpret_cast<const uint8_t*>(samples.data()), samples.size_bytes()};
  }

  // Returns what was played meanwhile.
  PLAX_AudioVector run(int duration_ms) {
    PLAX_AudioVector played;
    for (const int end_ms = time_ms_ + duration_ms; time_ms_ < end_ms; time_ms_ += 10) {
      deliver();
      append(played, pull());
      clock_.advance_ms(10);
    }
    return played;
  }

  PLAX_AudioVector pull() {
    PLAX_AudioVector block(config_.sample_rate_hz / 100 * config_.channels);
    EXPECT_TRUE(neteq.GetAudio(block, last_block)) << static_cast<int>(neteq.LastError());
    return block;
  }

  // How long ago the sample now playing was sent.
  int mouth_to_ear_ms() const {
    const int samples_per_ms = config_.sample_rate_hz / 1000;
    // Samples played since the first packet; the unsigned difference stays right when timestamps
    // wrap. At 16 kHz, 20 ms frames and a `first_id` of 1, the first timestamp is 320: a playout
    // timestamp of 1920 at 250 ms means 100 ms played, so 150 ms from mouth to ear.
    const uint32_t played =
        *neteq.GetPlayoutTimestamp() - first_id * samples_per_ms * config_.frame_ms;
    return time_ms_ - static_cast<int>(played) / samples_per_ms;
  }

  PcmDecoder decoder;
  PLAX_NetEqImpl neteq;
  PLAX_AudioVector source;
  // The network's delay for a packet, or `kLost`.
  std::function<double(uint32_t index)> delay_ms = [](uint32_t) { return 0; };
  double sender_speed = 1;
  uint32_t first_id = 1;
  PLAX_NetEq::BlockInfo last_block;

 private:
  void deliver() {
    // At a speed of 2, 20 ms packets leave every 10 ms. A lost packet still counts in `sent_`,
    // which leaves a gap in ids and timestamps.
    for (double sent_ms; (sent_ms = sent_ * config_.frame_ms / sender_speed) <= time_ms_; ++sent_) {
      if (const double delay = delay_ms(sent_); delay != kLost)
        in_flight_.emplace(sent_ms + delay, sent_);
    }
    const uint32_t frame = config_.sample_rate_hz / 1000 * config_.frame_ms;
    // `source` must hold a whole number of packets, or the `subspan` below would run past its end.
    const size_t length = frame * config_.channels;
    // Ordered by arrival, not by index, so a delayed packet is overtaken by later ones.
    while (!in_flight_.empty() && in_flight_.begin()->first <= time_ms_) {
      const uint32_t index = in_flight_.extract(in_flight_.begin()).mapped();
      const uint32_t id = first_id + index;
      EXPECT_TRUE(neteq.InsertPacket(
          {.packet_id = id, .timestamp = id * frame, .time_tag_ms = 1000 + index},
          bytes(SampleView(source).subspan(index * length % source.size(), length))));
    }
  }

  test::SimulatedClock clock_;
  PLAX_NetEq::Config config_;
  int time_ms_ = 0;
  uint32_t sent_ = 0;
  std::multimap<double, uint32_t> in_flight_;
};

}  // namespace plax::neteq
