// What the sending side of a call learns from the far end and the relay, and how it adapts.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

#include "engine/protocol/video_frame_head.h"
#include "engine/session/session_media.h"
#include "media_client.h"
#include "service/service.h"
#include "support/hex.h"
#include "support/wait.h"

namespace plax::test {
namespace {

using enum VideoSimulcastRes;
using namespace std::chrono_literals;

// A two-party call, between members 1 and 2, on a relay of its own.
struct Call {
  void start(MediaOptions options_a = {}, MediaOptions options_b = {}) {
    a = std::make_unique<MediaClient>(1, std::vector{relay.address()}, options_a);
    b = std::make_unique<MediaClient>(2, std::vector{relay.address()}, options_b);
  }

  service::Service service;
  service::Relay& relay = service.relay();
  std::unique_ptr<MediaClient> a;
  std::unique_ptr<MediaClient> b;
};

NetstatInfo::Layer layer_of(const NetstatInfo& report, VideoSimulcastRes layer) {
  const auto found = report.layers.find(layer);
  return found == report.layers.end() ? NetstatInfo::Layer{} : found->second;
}

// Frames that take 100 ms to encode at 10 or more a second keep the encoder busy all the time. The
// figure reaches the report only with the detector's verdict, through the stream's QoS model.
TEST(SendSideTest, AnEncoderThatCannotKeepUpIsReported) {
  Call call;
  call.start();
  MediaClient& a = *call.a;
  ASSERT_TRUE(call.b->await_streams(1, kHigh) && a.await("wanted 0"));
  uint32_t number = 0;
  NetstatInfo::Layer high;
  const bool shown = wait_until(
      [&] {
        for (int i = 0; i < 3; ++i, ++number) {
          a.session().send_video_packet(MediaClient::video_frame(number, 2000, number == 0),
                                        {.layer = kHigh, .key = number == 0, .encode_ms = 100});
          std::this_thread::sleep_for(30ms);
        }
        high = layer_of(a.session().get_tx_report(), kHigh);
        return high.encode_usage_percent > 70;
      },
      20s);
  EXPECT_TRUE(shown) << "usage " << high.encode_usage_percent << " %";
}

// The send report gives the mean QP of what the encoder handed to a watched layer: here baseline
// parameter sets with an initial QP of 26 and an IDR slice with a delta of 4, in every frame.
TEST(SendSideTest, TheSendReportCarriesTheMeanQpOfAWatchedLayer) {
  Call call;
  call.start();
  MediaClient& a = *call.a;
  ASSERT_TRUE(call.b->await_streams(1, kHigh) && a.await("wanted 0"));
  const Bytes picture = from_hex("00000001 6742001eda0507e4 00000001 68ce3880 00000001 65888411");
  VideoFrameHead head{.width = 320, .height = 180, .frame_type = VideoFrameType::kKey};
  int32_t mean_qp = 0;
  const bool shown = wait_until([&] {
    for (int i = 0; i < 3; ++i) {
      head.timestamp_ms += 66;
      a.send_video(head.wrap(picture), kHigh, true);
      std::this_thread::sleep_for(30ms);
    }
    mean_qp = layer_of(a.session().get_tx_report(), kHigh).mean_qp;
    return mean_qp != 0;
  });
  EXPECT_TRUE(shown);
  EXPECT_EQ(mean_qp, 30);
}

// Each audio packet's time tag is `lead_ms` ahead of the frame that follows it, and so 66 ms more
// ahead of the frame before: after the start, the widest gap of a period is lead_ms + 66. A gap of
// seconds, or an audio call, has no gap to tell.
TEST(SendSideTest, TheSendReportCountsWhatTheEncodersGaveAndHowFarAudioAndVideoDrift) {
  struct Case {
    bool video;
    uint32_t lead_ms;
    int32_t av_gap_ms;
  };
  for (const Case& c : {Case{true, 40, 106}, Case{true, 3000, -1}, Case{false, 40, -1}}) {
    SCOPED_TRACE(testing::Message() << "video " << c.video << ", lead " << c.lead_ms);
    Call call;
    call.start({.video = c.video}, {.video = c.video});
    MediaClient& a = *call.a;
    ASSERT_TRUE(call.b->await("audio 0") && a.await("join 2"));
    if (c.video) {
      ASSERT_TRUE(call.b->await_streams(1, kHigh) && a.await("wanted 0"));
    }
    uint32_t number = 0;
    NetstatInfo sent;
    const bool shown = wait_until([&] {
      for (int i = 0; i < 5; ++i, ++number) {
        a.send_audio(MediaClient::audio_packet(1000 + number * 66 + c.lead_ms));
        if (c.video)
          a.send_video(MediaClient::video_frame(number, 1500, number == 0), kHigh, number == 0);
        std::this_thread::sleep_for(20ms);
      }
      sent = a.session().get_tx_report();
      return sent.audio_packets_from_encoder > 20 && sent.av_gap_engine_ms == c.av_gap_ms;
    });
    ASSERT_TRUE(shown) << sent.audio_packets_from_encoder << " packets, gap "
                       << sent.av_gap_engine_ms;
    EXPECT_LE(sent.audio_packets_from_encoder, number);
    // Both go through the one send worker, the audio packet first.
    const uint64_t frames = c.video ? sent.audio_packets_from_encoder : 0;
    EXPECT_LE(sent.video_frames_from_encoder, frames);
    EXPECT_GE(sent.video_frames_from_encoder + (c.video ? 1 : 0), frames);
    EXPECT_EQ(sent.simulcast_mode, 1u);  // Both publish two layers.
    if (c.video) {
      // The delay-based estimator has given its figures of the period.
      EXPECT_LE(sent.bwe_net_delay_min, sent.bwe_net_delay_max);
      EXPECT_LE(sent.bwe_threshold_min, sent.bwe_threshold_max);
    }
    if (c.av_gap_ms == -1) {
      EXPECT_EQ(sent.av_gap_network_ms, -1);
    }
  }
}

// The far end misses a tenth of our packets: our audio encoder hears of it, our network grade
// changes with the figures behind it, and what we resent shows in the report. The loss comes in
// outages of 200 ms: each loses more audio packets in a row than the next one repeats, so that
// some must be asked for again. Lost one by one, nearly all are made good by those copies.
TEST(SendSideTest, LossOnTheWayOutReachesTheEncoderAndTheReports) {
  Call call;
  call.start();
  MediaClient& a = *call.a;
  ASSERT_TRUE(call.b->await_streams(1, kHigh) && a.await("wanted 0") && call.b->await("audio 0"));
  call.relay.set_link(1, {.up = {.loss_percent = 10, .burst_ms = 200}});
  std::string last_told = "nothing";
  const auto told = [&] {
    return std::ranges::any_of(a.events(), [&](const std::string& event) {
      if (!event.starts_with("loss rate ")) return false;
      last_told = event;
      const int percent = std::stoi(event.substr(10));
      return percent >= 3 && percent <= 25;
    });
  };
  uint32_t number = 0;
  NetstatInfo sent;
  const bool shown = wait_until(
      [&] {
        for (int i = 0; i < 5; ++i, ++number) {
          a.send_audio(MediaClient::audio_packet(number));
          const bool key = number % 20 == 0;
          if (number % 2 == 0)
            a.send_video(MediaClient::video_frame(number, 3000, key), kHigh, key);
          std::this_thread::sleep_for(20ms);
        }
        sent = a.session().get_tx_report();
        const auto own = a.own_net_state();
        // Those of the call, on a link without delay, not a blank record's 100 ms.
        return told() && own && own->push_rtt_ms < 100 && sent.video_arq.resent_packets > 0 &&
               sent.audio_arq.resent_packets > 0;
      },
      30s);
  EXPECT_TRUE(shown) << "told " << last_told << ", own grade " << a.own_net_state().has_value()
                     << ", video resent " << sent.video_arq.resent_packets << ", audio resent "
                     << sent.audio_arq.resent_packets;
  EXPECT_GE(sent.video_arq.total_packets, sent.video_arq.resent_packets);
  EXPECT_GE(sent.audio_arq.total_packets, sent.audio_arq.resent_packets);
}

// Each packet of a call with redundant audio repeats the one before, unless the relay answered
// the login without the newer redundancy.
TEST(SendSideTest, ARelayWithoutTheNewRedundancyIsSentNoRedundantAudio) {
  for (const std::string audiored : {"1", "0"}) {
    SCOPED_TRACE(audiored);
    Call call;
    call.relay.set_login_property("audiored", audiored);
    call.start({.video = false}, {.video = false});
    MediaClient& b = *call.b;
    ASSERT_TRUE(call.a->await("join 2") && b.await("join 1") && b.await("audio 0"));
    call.relay.start_recording();
    for (uint32_t i = 1; i <= 20; ++i) {
      call.a->send_audio(MediaClient::audio_packet(i));
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(wait_until([&] { return b.audio_from(1).size() >= 20; }));
    size_t smallest = SIZE_MAX;
    size_t largest = 0;
    for (const auto& packet : call.relay.recorded(Command::kAudio)) {
      if (packet.header.src_id != 1) continue;
      smallest = std::min(smallest, packet.datagram.size());
      largest = std::max(largest, packet.datagram.size());
    }
    EXPECT_EQ(largest > smallest, audiored == "1") << smallest << " to " << largest << " bytes";
  }
}

TEST(SendSideTest, ThePeersNetworkAndOurPlatformReachTheQosLayerAndTheVideoBuffers) {
  Call call;
  call.start({.net_type = NetType::kWifi, .os_type = 4}, {.net_type = NetType::k4G, .os_type = 3});
  SessionMedia& a = *call.a->session().media();
  SessionMedia& b = *call.b->session().media();
  ASSERT_TRUE(call.a->await("join 2") && call.b->await("join 1"));
  EXPECT_TRUE(wait_until([&] {
    return a.qos().conditions().peer_net_type == NetType::k4G &&
           b.qos().conditions().peer_net_type == NetType::kWifi;
  }));
  EXPECT_EQ(a.jitter_buffers().os_type(), 4u);
  EXPECT_EQ(b.jitter_buffers().os_type(), 0u);  // Not a platform that it knows.
}

// Behind a relay without the newer audio redundancy, an audio call has no other reason to pace:
// a meeting paces from its login, and so does a two-party video call, while a two-party audio call
// waits for the peer's first echo. Nothing has been sent yet in any of them.
TEST(SendSideTest, PacingStartsAtLoginOrAtThePeersFirstEcho) {
  for (const auto& [meeting, video] : {std::pair{true, false}, {false, true}, {false, false}}) {
    SCOPED_TRACE(testing::Message() << "meeting " << meeting << ", video " << video);
    Call call;
    call.relay.set_login_property("audiored", "0");
    const MediaOptions options{.meeting = meeting, .video = video};
    call.a = std::make_unique<MediaClient>(1, std::vector{call.relay.address()}, options);
    const QosEncapLayer& qos = call.a->session().media()->qos();
    const auto pacing = [&] { return qos.conditions().pacing(); };
    ASSERT_TRUE(call.a->await("login 200"));
    if (!meeting && !video) {
      EXPECT_FALSE(pacing());
      call.b = std::make_unique<MediaClient>(2, std::vector{call.relay.address()}, options);
      ASSERT_TRUE(call.a->await("join 2"));
    }
    EXPECT_TRUE(wait_until(pacing));
  }
}

// Without delay feedback the QoS layer goes by the round trip that the session probes, here about
// 160 ms: neither the 30 ms that it assumes for one it knows nothing of, nor a blank record's 100.
TEST(SendSideTest, WithoutFeedbackTheMediaRoundTripIsTheProbedOne) {
  Call call;
  call.relay.set_common_link(service::LinkSettings::both_ways({.delay_ms = 40}));
  call.start({.low_energy = true}, {.low_energy = true});
  ASSERT_TRUE(call.a->await("join 2"));
  const QosEncapLayer& qos = call.a->session().media()->qos();
  int32_t media_rtt_ms = 0;
  int32_t push_rtt_ms = 0;
  EXPECT_TRUE(wait_until([&] {
    media_rtt_ms = qos.round_trips().media.average_ms();
    push_rtt_ms = call.a->session().get_tx_report().push_rtt_ms;
    return media_rtt_ms > 120 && media_rtt_ms == push_rtt_ms;
  })) << "media "
      << media_rtt_ms << " ms, probed " << push_rtt_ms << " ms";
}

// After our relogin the frames that the encoder makes wait for the peer's answer to our echo, here
// 600 ms away, and leave only then. A frame that it made in the meantime, key frame or not, never
// left, and those that follow build on it: the first of them to leave asks the encoder for a key
// frame, so that the peer is not left with pictures that it cannot decode until it asks itself.
TEST(SendSideTest, AFrameDroppedWhileThePeerIsAwayHasTheEncoderMakeAKeyFrame) {
  Call call;
  call.start();
  MediaClient& a = *call.a;
  MediaClient& b = *call.b;
  ASSERT_TRUE(b.await_streams(1, kHigh) && a.await("wanted 0"));
  uint32_t number = 0;
  // Sends frames until the peer has one of them.
  const auto send_until_received = [&] {
    std::vector<Bytes> sent;
    return wait_until([&] {
      const bool key = number == 0;
      sent.push_back(MediaClient::video_frame(number++, 1500, key));
      a.send_video(sent.back(), kHigh, key);
      std::this_thread::sleep_for(30ms);
      const std::vector<Bytes> received = b.video_from(1);
      return std::ranges::find_first_of(received, sent) != received.end();
    });
  };
  ASSERT_TRUE(send_until_received());

  call.relay.set_link(2, service::LinkSettings::both_ways({.delay_ms = 300}));
  a.session().relogin();
  ASSERT_TRUE(a.await("login 200", 2) && a.await("published 0", 2));
  const Bytes dropped = MediaClient::video_frame(number++, 1500, true);
  a.send_video(dropped, kHigh, true);
  const size_t asked = a.count("key frame 0");
  ASSERT_TRUE(send_until_received());
  const std::vector<Bytes> received = b.video_from(1);
  ASSERT_EQ(std::ranges::find(received, dropped), received.end()) << "the peer answered before";
  EXPECT_GT(a.count("key frame 0"), asked);
}

}  // namespace
}  // namespace plax::test
