// The estimator, a controller and the pacer in a closed loop over a simulated path.
#include <gtest/gtest.h>

#include <cstdio>

#include "engine/congestion/bbr_sender.h"
#include "engine/congestion/delay_based_bwe.h"
#include "engine/congestion/network_controller.h"
#include "engine/congestion/paced_sender.h"
#include "support/simulated_clock.h"
#include "support/simulated_link.h"

namespace plax {
namespace {

class Bottleneck : public ::testing::TestWithParam<const char*> {
 protected:
  Bottleneck() {
    controller_->set_initial_bandwidth(0, 4'000'000);
    controller_->set_estimated_bitrate(estimate_bps_, now_ms());
    pacer_.start(estimate_bps_ / 1000);
    pacer_.set_min_pacing_and_max_padding_bitrate(10, 10'000);
  }

  // The sender always has something to send.
  void run_ms(int64_t ms) {
    for (; ms > 0; --ms) {
      clock_.advance_ms(1);
      while (pacer_.backlog().video < 20'000) {
        pacer_.insert_packet({.bytes = Bytes(1000), .media_type = MediaType::kVideo});
      }
      if (now_ms() % 5 == 0) pacer_.process();
      forward_.deliver();
      back_.deliver();
    }
  }

  // How long it takes for `condition` to hold; 120 s when it never does.
  int64_t ms_until(const std::function<bool()>& condition) {
    int64_t ms = 0;
    for (; ms < 120'000 && !condition(); ms += 10) run_ms(10);
    return ms;
  }

  struct Averages {
    int64_t delivered_kbps = 0;
    int64_t queue_ms = 0;
    double loss_percent = 0;
  };

  Averages measure_ten_seconds() {
    Averages sums;
    delivered_bytes_ = 0;
    for (int i = 0; i < 1000; ++i) {
      run_ms(10);
      sums.queue_ms += forward_.queue_ms();
      sums.loss_percent += sender_.get_loss_rate() * 100;
    }
    return {delivered_bytes_ * 8 / 10'000, sums.queue_ms / 1000, sums.loss_percent / 1000};
  }

  void on_send(const PacedPacket& packet) {
    const size_t size = packet.bytes.size();
    const uint16_t sequence = next_sequence_++;
    controller_->on_sent_packet(
        sender_.on_packet_sent(FeedbackStream::kTransportWide, sequence, size));
    pacer_.set_budget_build_up(controller_->can_send());
    forward_.send(size, [=, this] {
      delivered_bytes_ += static_cast<int64_t>(size);
      receiver_.on_packet_received(FeedbackStream::kTransportWide, sequence);
      if (!receiver_.time_to_send_feedback(false)) return;
      back_.send(100, [this, message = *receiver_.build_feedback_v2()] { on_feedback(message); });
    });
  }

  void on_feedback(const TransportWideDeltaFB& message) {
    const auto update = controller_->on_network_feedback(sender_.on_delay_feedback_v2(message));
    if (const uint32_t bps = bbr_ ? update.bandwidth_bps : update.target_bps) estimate_bps_ = bps;
    pacer_.update_bitrate((bbr_ ? controller_->get_pacing_rate() : estimate_bps_) / 1000);
    pacer_.set_budget_build_up(controller_->can_send());
  }

  const bool bbr_ = GetParam() == std::string("Bbr");
  test::SimulatedClock clock_;
  test::SimulatedLink forward_;
  test::SimulatedLink back_;
  PLAX_DelayBasedBwe sender_;
  PLAX_DelayBasedBwe receiver_;
  std::unique_ptr<NetworkControllerInterface> controller_ =
      bbr_ ? std::make_unique<BbrSender>(1) : GccNetworkControllerFactory().Create();
  PacedSender pacer_{{.no_pacing_factor = true, .own_thread = false},
                     {.pre_send_hook = [this](PacedPacket& packet) { on_send(packet); }}};
  uint32_t estimate_bps_ = 200'000;
  uint16_t next_sequence_ = 60'000;
  int64_t delivered_bytes_ = 0;
};

TEST_P(Bottleneck, FollowsTheCapacityDownAndUp) {
  forward_.capacity_kbps = 2000;
  const int64_t found_ms = ms_until([this] { return estimate_bps_ >= 1'800'000; });
  run_ms(10'000);
  const Averages wide = measure_ten_seconds();

  forward_.capacity_kbps = 500;
  const int64_t down_ms = ms_until([this] { return estimate_bps_ <= 550'000; });
  const int64_t drained_ms = down_ms + ms_until([this] { return forward_.queue_ms() < 50; });
  const Averages narrow = measure_ten_seconds();

  forward_.capacity_kbps = 2000;
  const int64_t up_ms = ms_until([this] { return estimate_bps_ >= 1'800'000; });

  std::printf(
      "found %ld ms, %ld kbit/s, queue %ld ms; down %ld ms, drained %ld ms, %ld kbit/s, "
      "queue %ld ms; up %ld ms\n",
      found_ms, wide.delivered_kbps, wide.queue_ms, down_ms, drained_ms, narrow.delivered_kbps,
      narrow.queue_ms, up_ms);
  EXPECT_LT(found_ms, bbr_ ? 3'000 : 15'000);
  EXPECT_GT(wide.delivered_kbps, 1500);
  EXPECT_LT(wide.queue_ms, 100);
  EXPECT_LT(drained_ms, 5'000);
  EXPECT_GT(narrow.delivered_kbps, 350);
  EXPECT_LT(narrow.queue_ms, 100);
  EXPECT_LT(up_ms, bbr_ ? 15'000 : 40'000);
}

// What BBR alone must do: GCC reads a standing queue itself, and its loss rule backs off from any
// loss by design.
class BbrBottleneck : public Bottleneck {};

// A short path whose capacity falls to a quarter: the delivery rate says so within a feedback or
// two, but the old rate would be held for rounds that the growing queue keeps stretching.
TEST_P(BbrBottleneck, GivesUpTheOldRateOnceAQueueStands) {
  for (test::SimulatedLink* link : {&forward_, &back_}) link->delay_ms = 2;
  forward_.max_queue_ms = 300;
  forward_.capacity_kbps = 2000;
  ms_until([this] { return estimate_bps_ >= 1'800'000; });
  run_ms(10'000);

  forward_.capacity_kbps = 500;
  const int64_t down_ms = ms_until([this] { return estimate_bps_ <= 600'000; });
  std::printf("down %ld ms\n", down_ms);
  EXPECT_LT(down_ms, 2'000);
}

TEST_P(Bottleneck, ReadsRandomLossForWhatItIs) {
  forward_.capacity_kbps = 2000;
  forward_.loss = 0.2;
  run_ms(20'000);
  sender_.reset_counters();
  const Averages averages = measure_ten_seconds();
  const LossCounts counts = sender_.get_loss_based_result();
  const double counted_percent = 100.0 * counts.lost / counts.reported;

  std::printf("loss by bytes %.1f %%, by packets %.1f %%, %ld kbit/s\n", averages.loss_percent,
              counted_percent, averages.delivered_kbps);
  EXPECT_NEAR(averages.loss_percent, 20, 5);
  EXPECT_NEAR(counted_percent, 20, 5);
}

// Heavy random loss on a path far wider than the ceiling: what is lost says nothing of a full
// link, so the estimate must go on growing to the ceiling.
TEST_P(BbrBottleneck, DoesNotReadHeavyRandomLossAsAFullLink) {
  forward_.loss = 0.3;
  run_ms(30'000);
  std::printf("estimate %u kbit/s after 30 s\n", estimate_bps_ / 1000);
  EXPECT_GT(estimate_bps_, 3'000'000u);
}

INSTANTIATE_TEST_SUITE_P(Controllers, Bottleneck, ::testing::Values("Bbr", "Gcc"),
                         [](const auto& info) { return std::string(info.param); });
INSTANTIATE_TEST_SUITE_P(Controllers, BbrBottleneck, ::testing::Values("Bbr"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace plax
