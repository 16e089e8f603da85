// The session facade: how outgoing media reaches the sender through the packet buffer pools, and
// which operations refuse quietly and which say why.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/engine_log.h"
#include "control_client.h"
#include "engine/qos/qos_params.h"
#include "engine/session/packet_handoff.h"
#include "engine/session/session_media.h"
#include "engine/session/session_plax.h"
#include "media_client.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace plax::test {
namespace {

using namespace std::chrono_literals;

struct Delivery {
  SendMediaPacketReq request;
  Bytes packet;
};

// A handoff whose sender worker is the test: posted tasks wait until it runs or drops them.
struct ManualHandoff {
  void run_tasks() {
    for (WorkerThread::Task& task : std::exchange(tasks, {})) task();
  }

  bool worker_open = true;
  bool throw_once = false;
  std::vector<WorkerThread::Task> tasks;
  std::vector<Delivery> sent;
  PacketHandoff handoff{[this](WorkerThread::Task task) {
                          if (!worker_open) return false;
                          tasks.push_back(std::move(task));
                          return true;
                        },
                        [this](const SendMediaPacketReq& request, ByteView packet) {
                          sent.push_back({request, to_bytes(packet)});
                          if (std::exchange(throw_once, false)) throw std::runtime_error("bad");
                        }};
};

Bytes numbered(uint8_t number, size_t size) {
  return Bytes(size, number);
}

TEST(PacketHandoff, DeliversEveryPacketIntactAndInOrderWithOneTaskForABurst) {
  ManualHandoff h;
  const OutgoingVideoInfo info{.layer = VideoSimulcastRes::kLow, .key = true, .encode_ms = 7};
  EXPECT_EQ(h.handoff.send_audio(numbered(1, 30)), 0);
  EXPECT_EQ(h.handoff.send_video(numbered(2, 5000), info, 1234), 0);
  EXPECT_EQ(h.handoff.send_audio(numbered(3, 40)), 0);
  EXPECT_EQ(h.tasks.size(), 1u);
  EXPECT_EQ(h.handoff.allocated(false), 2u);
  EXPECT_EQ(h.handoff.allocated(true), 1u);

  h.throw_once = true;  // A step that fails takes nothing from those after it.
  h.run_tasks();
  ASSERT_EQ(h.sent.size(), 3u);
  EXPECT_EQ(h.sent[0].packet, numbered(1, 30));
  EXPECT_EQ(h.sent[1].packet, numbered(2, 5000));
  EXPECT_TRUE(h.sent[1].request.video);
  EXPECT_EQ(h.sent[1].request.info.layer, VideoSimulcastRes::kLow);
  EXPECT_TRUE(h.sent[1].request.info.key);
  EXPECT_EQ(h.sent[1].request.info.encode_ms, 7);
  EXPECT_EQ(h.sent[1].request.accepted_ms, 1234);
  EXPECT_EQ(h.sent[2].packet, numbered(3, 40));
  EXPECT_FALSE(h.sent[2].request.video);
  EXPECT_EQ(h.handoff.allocated(false), 0u);
  EXPECT_EQ(h.handoff.allocated(true), 0u);

  // Nothing is left to send twice.
  h.handoff.send_audio(numbered(4, 10));
  h.run_tasks();
  ASSERT_EQ(h.sent.size(), 4u);
  EXPECT_EQ(h.sent[3].packet, numbered(4, 10));
}

TEST(PacketHandoff, BuffersAreReusedAndAFreshOneIsMadeOnlyWhenNoneFits) {
  ManualHandoff h;
  const auto handle_of = [&](size_t size) {
    h.handoff.send_audio(numbered(9, size));
    h.run_tasks();
    return h.sent.back().request.handle;
  };
  EXPECT_EQ(handle_of(10), 1u);  // The pool is empty: a buffer of twice the size.
  EXPECT_EQ(handle_of(10), 1u);
  EXPECT_EQ(handle_of(20), 1u);
  EXPECT_EQ(handle_of(21), 2u);  // Too large: the small buffer is freed on the way.
  EXPECT_EQ(handle_of(5), 2u);
  // Two waiting at once need two buffers; both are kept for later.
  h.handoff.send_audio(numbered(1, 5));
  h.handoff.send_audio(numbered(2, 5));
  h.run_tasks();
  EXPECT_EQ(h.sent[h.sent.size() - 2].request.handle, 2u);
  EXPECT_EQ(h.sent.back().request.handle, 3u);
  EXPECT_EQ(handle_of(5), 2u);
  EXPECT_EQ(h.sent.back().packet, numbered(9, 5));
}

TEST(PacketHandoff, WhatIsNeverSentGivesItsBufferBackOnce) {
  {
    SCOPED_TRACE("empty packets take nothing");
    ManualHandoff h;
    EXPECT_EQ(h.handoff.send_audio({}), 1);
    EXPECT_EQ(h.handoff.send_video({}, {}, 0), 1);
    EXPECT_TRUE(h.tasks.empty());
  }
  {
    SCOPED_TRACE("stopped with packets waiting");
    ManualHandoff h;
    for (uint8_t i = 0; i < 3; ++i) h.handoff.send_audio(numbered(i, 100));
    h.handoff.send_video(numbered(7, 1000), {}, 0);
    h.handoff.stop();
    EXPECT_EQ(h.handoff.allocated(false), 0u);
    EXPECT_EQ(h.handoff.allocated(true), 0u);
    h.run_tasks();  // A task that the worker still ran is harmless.
    EXPECT_TRUE(h.sent.empty());
    EXPECT_EQ(h.handoff.send_audio(numbered(1, 10)), 0);
    EXPECT_TRUE(h.tasks.empty());
    h.handoff.stop();
    EXPECT_EQ(h.handoff.allocated(false), 0u);
  }
  {
    SCOPED_TRACE("the worker takes no more tasks");
    ManualHandoff h;
    h.worker_open = false;
    EXPECT_EQ(h.handoff.send_audio(numbered(1, 10)), 0);
    EXPECT_EQ(h.handoff.send_audio(numbered(2, 10)), 0);
    EXPECT_EQ(h.handoff.allocated(false), 0u);
    h.worker_open = true;
    h.handoff.send_audio(numbered(3, 10));
    EXPECT_TRUE(h.tasks.empty());
    EXPECT_EQ(h.handoff.allocated(false), 0u);
  }
}

// Several senders feed one worker, which is stopped in the middle as a session stops. Each packet
// carries its sender and number, so that a buffer handed to a second packet while the first still
// waited would show; a buffer given back twice would make a count wrap.
TEST(PacketHandoff, ManySendersAndAStopMidwayLoseNothingThatWasSentAndLeakNothing) {
  constexpr int kSenders = 4;
  constexpr uint32_t kPackets = 400;
  std::atomic<int> corrupt = 0;
  std::vector<std::vector<uint32_t>> order(kSenders);  // The worker's.
  std::atomic<uint32_t> delivered = 0;
  WorkerThread worker("[engine]sender");
  PacketHandoff handoff([&](WorkerThread::Task task) { return worker.post(std::move(task)); },
                        [&](const SendMediaPacketReq& request, ByteView packet) {
                          uint32_t head[2];
                          std::memcpy(head, packet.data(), sizeof head);
                          const size_t size = 8 + head[1] % 300;
                          const bool whole =
                              packet.size() == size &&
                              std::all_of(packet.begin() + 8, packet.end(),
                                          [&](uint8_t b) { return b == uint8_t(head[1]); }) &&
                              request.video == (head[0] % 2 == 1);
                          if (!whole || head[0] >= kSenders) {
                            ++corrupt;
                            return;
                          }
                          order[head[0]].push_back(head[1]);
                          ++delivered;
                        });
  std::vector<std::thread> senders;
  for (uint32_t sender = 0; sender < kSenders; ++sender) {
    senders.emplace_back([&, sender] {
      for (uint32_t number = 0; number < kPackets; ++number) {
        Bytes packet(8 + number % 300, uint8_t(number));
        std::memcpy(packet.data(), &sender, 4);
        std::memcpy(packet.data() + 4, &number, 4);
        if (sender % 2 == 1) {
          handoff.send_video(packet, {}, 0);
        } else {
          handoff.send_audio(packet);
        }
      }
    });
  }
  ASSERT_TRUE(wait_until([&] { return delivered > kPackets; }));
  worker.stop();
  handoff.stop();
  for (std::thread& sender : senders) sender.join();

  EXPECT_EQ(corrupt, 0);
  EXPECT_EQ(handoff.allocated(false), 0u);
  EXPECT_EQ(handoff.allocated(true), 0u);
  for (const std::vector<uint32_t>& numbers : order) {
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());
  }
}

// The facade's checks, read from the engine log.
class FacadeGuards : public testing::Test {
 protected:
  FacadeGuards() {
    engine_logger().open({.level = 6, .directory = folder_.path(), .name = "e", .head_flags = 0});
  }
  ~FacadeGuards() override {
    set_engine_started(true);
    engine_logger().close();
  }

  size_t lines(const std::string& text) const {
    const std::string log = read_file(folder_ / "e.log");
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }

  TempFolder folder_;
};

struct Operation {
  const char* name;
  bool logs;  // Whether a refusal is logged, once the engine has started.
  std::function<void(Session_PLAX&)> call;
};

std::vector<Operation> guarded_operations() {
  const Bytes packet(40, 1);
  return {
      {"init_qos_param", true,
       [](Session_PLAX& s) { s.init_qos_param(default_qos_params(EncodeMode::kBalanced, false)); }},
      {"send_audio_packet", true,
       [packet](Session_PLAX& s) { EXPECT_EQ(s.send_audio_packet(packet), 0); }},
      {"send_video_packet", true,
       [packet](Session_PLAX& s) { EXPECT_EQ(s.send_video_packet(packet, {}), 0); }},
      {"send_app_data", true, [](Session_PLAX& s) { EXPECT_EQ(s.send_app_data("{}", 2), 0); }},
      {"update_rtmp_url", true, [](Session_PLAX& s) { s.update_rtmp_url("rtmp://x.invalid/a"); }},
      {"unpublish_video", true, [](Session_PLAX& s) { s.unpublish_video(); }},
      {"subscribe_video", true,
       [](Session_PLAX& s) { s.subscribe_video(2, VideoSimulcastRes::kLow); }},
      {"unsubscribe_video", true, [](Session_PLAX& s) { s.unsubscribe_video(2); }},
      {"login", false, [](Session_PLAX& s) { s.login(); }},
      {"relogin", false, [](Session_PLAX& s) { s.relogin(); }},
      {"logout", false, [](Session_PLAX& s) { s.logout({}); }},
      {"set_video_simulcast", false,
       [](Session_PLAX& s) {
         s.set_video_simulcast({{VideoSimulcastRes::kHigh, {640, 360, 15}}});
       }},
      {"subscribe_audio", false, [](Session_PLAX& s) { s.subscribe_audio(); }},
      {"unsubscribe_audio", false, [](Session_PLAX& s) { s.unsubscribe_audio(); }},
  };
}

// Refusals by the engine-started flag are never logged; those for want of a session, or of one
// that still runs, are, except for the operations that the engine itself steers.
TEST_F(FacadeGuards, EachOperationRefusesQuietlyOrSaysWhy) {
  const std::string kNull = "[VOIP]Engine is null,can't do anything!";
  const std::string kLogouting = "[VOIP]Engine is logouting,can't do anything!";
  service::Service service;
  std::atomic<bool> logged_out = false;
  SessionCallbacks callbacks;
  callbacks.on_logout_done = [&] { logged_out = true; };
  Session_PLAX stopping;
  set_engine_started(true);
  ASSERT_TRUE(stopping.start_session(control_config(1, {service.relay().address()}), callbacks,
                                     brisk_timing()));
  stopping.init_qos_param(stopping.set_encode_mode(EncodeMode::kBalanced, false));
  // Packets still waiting for the sender when the session stops give their buffers back.
  for (int i = 0; i < 200; ++i) stopping.send_audio_packet(MediaClient::audio_packet(i, 100));
  stopping.logout({});
  ASSERT_TRUE(wait_until([&] { return logged_out.load(); }));
  ASSERT_NE(stopping.media(), nullptr);
  EXPECT_EQ(stopping.media()->handoff().allocated(false), 0u);

  Session_PLAX none;
  for (const Operation& operation : guarded_operations()) {
    SCOPED_TRACE(operation.name);
    const size_t nulls = lines(kNull);
    const size_t logoutings = lines(kLogouting);
    set_engine_started(false);
    operation.call(none);
    operation.call(stopping);
    EXPECT_EQ(lines(kNull), nulls);
    EXPECT_EQ(lines(kLogouting), logoutings);
    set_engine_started(true);
    operation.call(none);
    operation.call(stopping);
    EXPECT_EQ(lines(kNull), nulls + (operation.logs ? 1 : 0));
    EXPECT_EQ(lines(kLogouting), logoutings + (operation.logs ? 1 : 0));
  }
}

// The engine-started flag holds back media, but not the login, which the engine sends only once it
// has started. The pools' count is logged at the first packet that takes a buffer.
TEST_F(FacadeGuards, WithoutAStartedEngineNoMediaIsTakenButTheLoginGoesOut) {
  const std::string kCount = "[VOIP]increase_pkt_allocated, video_pkt_allocated_num = ";
  service::Service service;
  std::atomic<bool> logged_in = false;
  SessionCallbacks callbacks;
  callbacks.on_login_result = [&](const LoginResInfo& info) { logged_in = info.code == 200; };
  Session_PLAX session;
  set_engine_started(true);
  ASSERT_TRUE(session.start_session(control_config(1, {service.relay().address()}), callbacks,
                                    brisk_timing()));
  session.init_qos_param(session.set_encode_mode(EncodeMode::kBalanced, false));
  EXPECT_EQ(session.send_audio_packet({}), 1);
  EXPECT_EQ(session.send_video_packet({}, {}), 1);
  EXPECT_EQ(session.send_app_data("", 2), 1);

  set_engine_started(false);
  session.login();
  EXPECT_TRUE(wait_until([&] { return logged_in.load(); }));
  EXPECT_EQ(session.send_audio_packet(MediaClient::audio_packet(1)), 0);
  EXPECT_EQ(session.send_video_packet(MediaClient::video_frame(1, 500, true), {}), 0);
  EXPECT_EQ(lines(kCount), 0u);
  EXPECT_EQ(lines("can't do anything"), 0u);

  set_engine_started(true);
  EXPECT_EQ(session.send_audio_packet(MediaClient::audio_packet(2)), 0);
  EXPECT_EQ(lines(kCount + "0, audio_pkt_allocated_num = 1"), 1u);
}

// A new call mode starts pacing for video where the peer can feed it back, unless this member only
// watches; the mode the call already has changes nothing; watching stops pacing and leaving the
// audience starts it again.
TEST_F(FacadeGuards, TheCallModeAndTheAudienceStartAndStopPacing) {
  const std::string kMode = "[VOIP]set mode: ";
  service::Service service;
  SessionConfig config = control_config(1, {service.relay().address()});
  config.meeting = true;
  Session_PLAX session;
  set_engine_started(true);
  ASSERT_TRUE(session.start_session(config, {}, brisk_timing()));
  session.init_qos_param(session.set_encode_mode(EncodeMode::kBalanced, false));
  const auto pacing = [&] { return session.media()->qos().conditions().pacing(); };
  ASSERT_FALSE(pacing());

  session.set_voip_mode(CallMode::kAudio);
  EXPECT_EQ(lines(kMode), 0u);
  session.set_voip_mode(CallMode::kVideo);
  EXPECT_EQ(lines(kMode + "2   pace_send_and_bandwidth_detect_flag 0"), 1u);
  EXPECT_TRUE(pacing());
  session.set_voip_mode(CallMode::kVideo);
  EXPECT_EQ(lines(kMode), 1u);

  session.set_audience_mode(true);
  EXPECT_FALSE(pacing());
  EXPECT_EQ(lines("because of is audience"), 1u);
  session.set_voip_mode(CallMode::kAudio);
  session.set_voip_mode(CallMode::kVideo);
  EXPECT_FALSE(pacing());
  session.set_audience_mode(false);
  EXPECT_TRUE(pacing());
  EXPECT_EQ(lines("because out of audience mode"), 1u);
  session.logout({});
}

}  // namespace
}  // namespace plax::test
