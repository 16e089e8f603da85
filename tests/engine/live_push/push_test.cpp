#include <gmock/gmock.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include "base/clock.h"
#include "base/crypto/session_rsa.h"
#include "base/engine_log.h"
#include "base/worker_thread.h"
#include "engine/live_push/client_live.h"
#include "engine/live_push/session_udp_live_push.h"
#include "media/codec/audio/aac_encoder.h"
#include "media/codec/video/video_encoder_factory.h"
#include "service/live_server.h"
#include "support/hex.h"
#include "support/media/media_file.h"
#include "support/media/test_audio.h"
#include "support/media/test_picture.h"
#include "support/simulated_clock.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace plax::test {
namespace {

using namespace std::chrono_literals;

constexpr char kUrl[] = "rtmp://push.live.test/app/stream";

// A live server on a loop of its own.
class StandIn {
 public:
  StandIn() : server_(thread_.loop(), Net::InetAddress("127.0.0.1", 0), 1) { thread_.start_loop(); }
  ~StandIn() { thread_.stop(); }
  service::LiveServer& operator*() { return server_; }
  service::LiveServer* operator->() { return &server_; }

 private:
  BASE::EventLoopThread thread_{"live server"};
  service::LiveServer server_;
};

// What a push reported.
struct Reports {
  LivePushCallbacks callbacks() {
    LivePushCallbacks callbacks;
    callbacks.on_login_result = [this](int32_t code) { add(login, code); };
    callbacks.on_live_code = [this](uint16_t code) { add(live_codes, code); };
    callbacks.on_server_disconnect = [this](int32_t code) { add(disconnects, code); };
    callbacks.on_stop_live = [this] { add(stops, 1); };
    callbacks.on_force_key_frame = [this](uint32_t) { add(key_frame_requests, 1); };
    callbacks.on_netstat_change = [this](uint64_t, int16_t level, const NetstatInfo& info) {
      std::lock_guard lock(mutex);
      levels.push_back(level);
      netstat = info;
    };
    return callbacks;
  }
  void add(std::vector<int>& list, int value) {
    std::lock_guard lock(mutex);
    list.push_back(value);
  }
  std::vector<int> get(const std::vector<int>& list) {
    std::lock_guard lock(mutex);
    return list;
  }

  std::mutex mutex;
  std::vector<int> login, live_codes, disconnects, stops, key_frame_requests, levels;
  NetstatInfo netstat;  // The last one reported.
};

class Push {
 public:
  // A push that runs on `loop`, when one is given, rather than on a thread of its own.
  explicit Push(service::LiveServer& server, LivePushSettings push = {},
                Net::EventLoop* loop = nullptr) {
    config_.loop = loop;
    config_.push = std::move(push);
    config_.push.url = kUrl;
    config_.push.udp_live_server = server.address().to_string();
    config_.push.use_given_server = true;
  }

  void start(std::string token = "tok", uint32_t token_type = 1) {
    ASSERT_TRUE(front.start(config_));
    front.set_callbacks(reports.callbacks());
    LiveSendParams params;
    params.modes = {
        .i_turnOffVideo = 3, .videoInitBitrateMode = 1, .i_audioMode = 3, .i_minKeepAudioMode = 1};
    front.set_video_send_params(params);
    front.get_set_bitrate(640, 480, 25);
    front.start_udp_live(true, kUrl, "device-1", std::move(token), token_type);
  }
  bool logged_in() {
    return wait_until([&] { return !reports.get(reports.login).empty(); });
  }
  int login_code() { return reports.get(reports.login).at(0); }

  Reports reports;  // Outlives the front, whose threads report into it.
  Session_UDP_Live_Push front;

 private:
  LivePushConfig config_;
};

// Frames that say which they are: a little-endian index after a marker, then noise.
Bytes numbered_frame(uint32_t index, size_t size, uint32_t seed) {
  std::mt19937 random(seed * 7919 + index);
  Bytes frame(std::max<size_t>(size, 8));
  for (auto& byte : frame) byte = static_cast<uint8_t>(random());
  frame[0] = 0x5A;
  for (int i = 0; i < 4; ++i) frame[1 + i] = static_cast<uint8_t>(index >> (8 * i));
  return frame;
}

struct Sent {
  std::vector<Bytes> video;
  std::vector<Bytes> audio;
};

constexpr auto kFrameInterval = 40ms;

void sleep_a_frame() {
  std::this_thread::sleep_for(kFrameInterval);
}

// `count` video frames 40 ms apart, a key frame every 25, and two audio frames to each. After
// each, `between_frames` lets the frame interval pass.
Sent push_frames(Session_UDP_Live_Push& front, int count, uint32_t seed = 1,
                 size_t video_bytes = 1800,
                 const std::function<void()>& between_frames = sleep_a_frame) {
  Sent sent;
  for (int i = 0; i < count; ++i) {
    const bool key = i % 25 == 0;
    LiveVideoFrame video{.width = 640,
                         .height = 480,
                         .timestamp_ms = now_ms(),
                         .frame_type = key ? LiveFrameType::kKey : LiveFrameType::kDelta,
                         .data = numbered_frame(i, key ? 3 * video_bytes : video_bytes, seed)};
    sent.video.push_back(video.data);
    front.send_udp_live_video(video);
    for (int a = 0; a < 2; ++a) {
      LiveAudioFrame audio{.sample_rate = 44100,
                           .duration_ms = 20,
                           .timestamp_ms = now_ms(),
                           .data = numbered_frame(2 * i + a, 200, seed + 1)};
      sent.audio.push_back(audio.data);
      front.send_udp_live_audio(audio);
    }
    between_frames();
  }
  return sent;
}

// A push and its server on loops that the test runs itself, under a simulated engine clock: the
// login's retries, the keep-alives and the loss of the server take only the test's own steps. The
// front's worker and the pacer keep threads of their own.
class SimulatedPush {
 public:
  // Rounds of both loops without moving the clock, until `condition` holds: for what the other
  // threads do. False when it does not hold in real time.
  template <typename Condition>
  [[nodiscard]] bool settle(Condition condition) {
    return wait_until([&] {
      run_round();
      return condition();
    });
  }
  // Moves the clock on a millisecond at a time, with a round of both loops after each step,
  // until `condition` holds or `limit_ms` have passed.
  template <typename Condition>
  [[nodiscard]] bool run_until(Condition condition, int64_t limit_ms) {
    for (int64_t ms = 0; ms < limit_ms; ++ms) {
      if (condition()) return true;
      step();
    }
    return condition();
  }
  void run_for_ms(int64_t span_ms) {
    for (int64_t ms = 0; ms < span_ms; ++ms) step();
  }
  // As `run_for_ms`, with the clock keeping pace with real time, for what the worker, the pacer
  // and the kernel hand on meanwhile.
  void pace_for_ms(int64_t span_ms) {
    for (int64_t ms = 0; ms < span_ms; ++ms) {
      std::this_thread::sleep_for(1ms);
      step();
    }
  }
  // Starts the push, and runs until the server has its first login.
  void start() {
    push.start();
    ASSERT_TRUE(settle([&] { return !server.logins().empty(); }));
  }
  bool logged_in() {
    return run_until([&] { return !push.reports.get(push.reports.login).empty(); }, 10'000);
  }
  // Frames as `push_frames` sends them, in real time.
  Sent push_frames(int count) {
    return test::push_frames(push.front, count, 1, 1800,
                             [&] { pace_for_ms(kFrameInterval.count()); });
  }

  SimulatedClock clock;
  Net::EventLoop server_loop;
  Net::EventLoop push_loop;
  service::LiveServer server{server_loop, Net::InetAddress("127.0.0.1", 0), 1};
  Push push{server, {}, &push_loop};

 private:
  void run_round() {
    server_loop.run_ready();
    push_loop.run_ready();
  }
  void step() {
    clock.advance_ms(1);
    run_round();
  }
};

std::vector<Bytes> payloads(const std::vector<service::LiveFrame>& frames, size_t skip = 0) {
  std::vector<Bytes> found;
  for (const auto& frame : frames)
    found.emplace_back(frame.payload.begin() + skip, frame.payload.end());
  return found;
}

// The indices of the frames of `sent` that never came, when `received` holds those that did, in
// their order, and then only frames of the stream that follows, from `next` on. Nothing when any
// other frame comes: one damaged, repeated or out of order.
std::optional<std::vector<size_t>> lost_frames(const std::vector<Bytes>& received,
                                               const std::vector<Bytes>& sent, const Bytes& next) {
  std::vector<size_t> lost;
  auto from = sent.begin();
  for (const Bytes& frame : received) {
    if (frame == next) break;
    const auto found = std::find(from, sent.end(), frame);
    if (found == sent.end()) return std::nullopt;
    for (; from != found; ++from) lost.push_back(static_cast<size_t>(from - sent.begin()));
    ++from;
  }
  for (; from != sent.end(); ++from) lost.push_back(static_cast<size_t>(from - sent.begin()));
  return lost;
}

TEST(LivePush, LogsInAndDeliversEveryFrameByteForByte) {
  StandIn server;
  Push push(*server);
  push.start();
  ASSERT_TRUE(push.logged_in());
  EXPECT_EQ(push.login_code(), 200);
  push.front.get_statistics();  // starts the period
  const Sent sent = push_frames(push.front, 60);
  const LivePushStats stats = push.front.get_statistics();
  EXPECT_GT(stats.video_send_bitrate, 0);
  EXPECT_GT(stats.video_encode_bitrate, 0);
  EXPECT_GT(stats.audio_encode_bitrate, 0);
  ASSERT_TRUE(wait_until([&] { return server->video_frames().size() >= sent.video.size(); }));
  ASSERT_TRUE(wait_until([&] { return server->audio_frames().size() >= sent.audio.size(); }));
  EXPECT_EQ(payloads(server->video_frames()), sent.video);
  EXPECT_EQ(payloads(server->audio_frames(), 2), sent.audio);
  EXPECT_EQ(to_hex(ByteView(server->audio_frames()[0].payload).first(2)), "af01");
  EXPECT_TRUE(server->video_frames()[0].key);
  EXPECT_EQ(server->video_frames()[0].width, 640);

  const auto logins = server->logins();
  ASSERT_FALSE(logins.empty());
  // The quick answer ended the retries: one login, reported once.
  EXPECT_EQ(logins.size(), 1U);
  EXPECT_EQ(push.reports.get(push.reports.login).size(), 1U);
  EXPECT_EQ(logins[0].url, kUrl);
  EXPECT_EQ(logins[0].token, "tok");
  EXPECT_EQ(logins[0].token_type, "10");
  EXPECT_EQ(logins[0].device_id, "device-1");
  // The first media packets of each kind open their FEC group, with the server's cid.
  EXPECT_EQ(to_hex(ByteView(server->first_datagram(30)).subspan(2, 12)),
            "1e8ae8030000000000000000");
  EXPECT_EQ(to_hex(ByteView(server->first_datagram(5)).subspan(2, 12)), "058ae8030000000000000000");
  // Keep-alives come every 3 s after the login.
  ASSERT_TRUE(wait_until([&] { return !server->first_datagram(52).empty(); }, 5s));
  EXPECT_EQ(to_hex(server->first_datagram(52)), "10003480e80300000000000000000000");
}

TEST(LivePush, DeliversFramesWholeThroughTenPercentLoss) {
  StandIn server;
  server->set_link(service::LinkSettings::both_ways({.loss_percent = 10}));
  Push push(*server);
  push.start();
  ASSERT_TRUE(push.logged_in());
  ASSERT_EQ(push.login_code(), 200);
  Sent sent = push_frames(push.front, 75, 2);
  // A lost tail shows as a gap only to what follows, as in any stream that goes on. The waits
  // below may all be over before a busy machine first runs the tail's thread, which still sends
  // its frame once, for the check of what came before it.
  std::atomic<bool> done = false;
  Sent tail_sent;  // Each time the same frame, read once the tail has ended.
  std::thread tail([&] {
    do {
      tail_sent = push_frames(push.front, 1, 99);
    } while (!done);
  });
  const bool all_video =
      wait_until([&] { return server->video_frames().size() >= sent.video.size(); });
  const bool all_audio =
      wait_until([&] { return server->audio_frames().size() >= sent.audio.size(); });
  // The loss worsens the upstream grade, graded every other second.
  const bool graded = wait_until([&] { return !push.reports.get(push.reports.levels).empty(); });
  done = true;
  tail.join();
  ASSERT_TRUE(all_video && all_audio)
      << server->video_frames().size() << " of " << sent.video.size() << ", "
      << server->retransmissions() << " resent";
  // A video packet is resent while it is of use, for 650 ms; past that the push asks for a key
  // frame instead. Requests and answers both cross the loss, and a run of lost requests (the link's
  // seeded pattern holds one where the last frames are being repaired) can use up a packet's time
  // and lose its frame for good. What comes must be whole and in order, and nearly all must come.
  ASSERT_FALSE(tail_sent.video.empty());
  const auto lost =
      lost_frames(payloads(server->video_frames()), sent.video, tail_sent.video.front());
  ASSERT_TRUE(lost) << "a frame came damaged, twice or out of order";
  EXPECT_LE(lost->size() * 100, sent.video.size() * 3)
      << testing::PrintToString(*lost) << " lost of " << sent.video.size() << ", "
      << server->retransmissions() << " resent";
  // Audio is resent at most twice, so through loss both ways a frame is now and then lost for
  // good; nearly all must come, and whole.
  const auto audio = payloads(server->audio_frames(), 2);
  const size_t intact =
      std::count_if(sent.audio.begin(), sent.audio.end(), [&](const Bytes& frame) {
        return std::find(audio.begin(), audio.end(), frame) != audio.end();
      });
  EXPECT_GE(intact * 100, sent.audio.size() * 98) << intact << " of " << sent.audio.size();
  EXPECT_GT(server->retransmissions(), 0U);
  // The grade's report carries what the feedback measured.
  ASSERT_TRUE(graded);
  EXPECT_GE(push.reports.get(push.reports.levels).front(), 2);
  std::lock_guard lock(push.reports.mutex);
  EXPECT_GT(push.reports.netstat.bandwidth_kbps, 0);
  EXPECT_GT(push.reports.netstat.video_loss_percent, 0);
  EXPECT_GE(push.reports.netstat.send_buffer_ms, 0);
  EXPECT_GE(push.reports.netstat.min_rtt_ms, 0);
}

TEST(LivePush, TheNetworkReportCountsEachPeriodsRepairPackets) {
  // On the simulated clock the frames leave at their pace however busy the machine is, so that
  // the rate check sees no burst that the push did not make.
  SimulatedPush sim;
  sim.start();
  ASSERT_TRUE(sim.logged_in());
  Session_UDP_Live_Push& front = sim.push.front;
  front.get_statistics();  // starts the period
  const auto period = [&](size_t frames_before) {
    sim.push_frames(5);  // 30 video packets
    // The pacer lets the last frames go as the clock moves on.
    const auto arrived = [&] { return sim.server.video_frames().size() >= frames_before + 5; };
    for (int ms = 0; ms < 2000 && !arrived(); ++ms) sim.pace_for_ms(1);
    EXPECT_TRUE(arrived());
    front.get_statistics();
    return front.tx_report().layers.at(VideoSimulcastRes::kHigh);
  };
  // Only the first group, of 24, carries a repair packet; the code then has none.
  const NetstatInfo::Layer first = period(0);
  EXPECT_EQ(first.redundancy_percent, 100 / 30);
  EXPECT_EQ(first.fec_k, 24);
  EXPECT_EQ(first.fec_n, 24);
  EXPECT_EQ(first.dropped_frames, 0);  // nothing went above its rate
  EXPECT_EQ(period(5).redundancy_percent, 0);
}

TEST(LivePush, TheClientsReportsFollowTheConfigurationInForce) {
  StandIn server;
  TempFolder logs;  // where the push's engine log goes, not the working directory
  oru_live_net::ClientLive client(logs.path().string());
  std::atomic<int> started = 0;
  std::atomic<int> live_codes = 0;
  oru_live_net::UDPLiveConfig config;
  config.server = server->address().to_string();
  config.has_server = true;
  config.push_url = kUrl;
  config.on_start_live = [&](uint32_t code) { started += code == 200 ? 1 : 0; };
  config.on_live_code = [&](uint32_t) { ++live_codes; };
  client.start(config);
  ASSERT_TRUE(client.start_engine());
  EXPECT_EQ(client.get_cid(), 633U);
  client.front().start_udp_live(true, kUrl, "", "tok", 1);
  ASSERT_TRUE(wait_until([&] { return started == 1; }));
  const uint64_t cid = client.get_cid();
  EXPECT_NE(cid, 633U);  // the server's
  // A front that runs is used as it is, logged in.
  ASSERT_TRUE(client.start_engine());
  EXPECT_EQ(client.get_cid(), cid);
  // A configuration without the functions, as a stop hands over, drops them: the stop's code
  // goes nowhere. The stop's own report, which comes right after the code, shows it was handled.
  std::atomic<bool> stopped = false;
  oru_live_net::UDPLiveConfig handover;
  handover.on_stop_live = [&] { stopped = true; };
  client.start(std::move(handover));
  ASSERT_TRUE(client.front().stop_udp_live());
  ASSERT_TRUE(wait_until([&] { return stopped.load(); }));
  EXPECT_EQ(live_codes, 0);
}

// A PKCS#1 PEM of the key's public or private part.
std::string pem_of(EVP_PKEY* key, int selection) {
  OSSL_ENCODER_CTX* context =
      OSSL_ENCODER_CTX_new_for_pkey(key, selection, "PEM", "type-specific", nullptr);
  unsigned char* data = nullptr;
  size_t length = 0;
  std::string pem;
  if (context && OSSL_ENCODER_to_data(context, &data, &length)) {
    pem.assign(reinterpret_cast<char*>(data), length);
  }
  OPENSSL_free(data);
  OSSL_ENCODER_CTX_free(context);
  return pem;
}

TEST(LivePush, BuildsAnRsaTokenWhenNoneIsGiven) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048});
  ASSERT_NE(key, nullptr);
  const std::string public_pem = pem_of(key, OSSL_KEYMGMT_SELECT_PUBLIC_KEY);
  const std::string private_pem = pem_of(key, OSSL_KEYMGMT_SELECT_KEYPAIR);
  EVP_PKEY_free(key);
  ASSERT_TRUE(public_pem.starts_with("-----BEGIN RSA PUBLIC KEY-----"));

  StandIn server;
  const std::string check = "0123456789abcdef0123456789abcdef";
  Push push(*server, {.public_key = public_pem, .check_text = check});
  const int64_t before_ms = now_ms();
  push.start("ignored", 0);
  ASSERT_TRUE(push.logged_in());
  const auto login = server->logins().at(0);
  EXPECT_EQ(login.token_type, "0");
  ASSERT_EQ(login.token.size(), 256U);
  Bytes plain;
  ASSERT_TRUE(
      iencryptRSAImpl().decrypt_with_private_key(byte_view(login.token), plain, private_pem));
  const std::string text(plain.begin(), plain.end());
  ASSERT_TRUE(text.starts_with("device-1:")) << text;
  ASSERT_TRUE(text.ends_with(":" + check)) << text;
  const int64_t stamped = std::stoll(text.substr(9, text.size() - 9 - check.size() - 1));
  EXPECT_GE(stamped, before_ms);
  EXPECT_LE(stamped, now_ms());
}

TEST(LivePush, RefusalsReachTheOwnerWithTheirCodes) {
  struct Case {
    uint16_t server_code;
    int reported;
  };
  StandIn server;
  for (const Case c :
       {Case{501, 501}, {9002, 507}, {9004, 508}, {9030, 502}, {9031, 503}, {9034, 506}}) {
    server->set_connect_code(c.server_code);
    Push push(*server);
    push.start();
    ASSERT_TRUE(push.logged_in()) << c.server_code;
    EXPECT_EQ(push.login_code(), c.reported) << c.server_code;
  }
}

TEST(LivePush, SilenceTimesTheLoginOutAfter21Attempts) {
  SimulatedPush sim;
  sim.server.set_silent(true);
  const int64_t start_ms = now_ms();
  sim.start();
  ASSERT_TRUE(sim.logged_in());
  EXPECT_EQ(sim.push.login_code(), 404);
  EXPECT_GE(now_ms() - start_ms, 4000);
  // The last attempt left just before the timeout; the timer that sent them is done.
  ASSERT_TRUE(sim.settle([&] { return sim.server.logins().size() >= 21; }));
  EXPECT_EQ(sim.server.logins().size(), 21U);
}

TEST(LivePush, AServerLostInMidPushIsReportedOnce) {
  SimulatedPush sim;
  Reports& reports = sim.push.reports;
  sim.start();
  ASSERT_TRUE(sim.logged_in());
  sim.push_frames(10);
  sim.server.set_silent(true);
  ASSERT_TRUE(sim.run_until([&] { return !reports.get(reports.disconnects).empty(); }, 30'000));
  EXPECT_THAT(reports.get(reports.disconnects), testing::ElementsAre(405));
  sim.run_for_ms(3500);  // past the next keep-alive
  EXPECT_EQ(reports.get(reports.disconnects).size(), 1U);
}

TEST(LivePush, NothingIsSentAfterAStop) {
  SimulatedPush sim;
  Reports& reports = sim.push.reports;
  sim.start();
  ASSERT_TRUE(sim.logged_in());
  sim.push_frames(10);
  EXPECT_TRUE(sim.push.front.stop_udp_live());
  EXPECT_FALSE(sim.push.front.stop_udp_live());
  ASSERT_TRUE(sim.settle([&] { return !reports.get(reports.stops).empty(); }));
  EXPECT_THAT(reports.get(reports.live_codes), testing::ElementsAre(405));
  sim.push_frames(3);
  sim.pace_for_ms(200);  // what left before the stop lands
  const uint64_t received = sim.server.datagrams();
  sim.run_for_ms(3500);  // a keep-alive would have come by now
  EXPECT_EQ(sim.server.datagrams(), received);
}

TEST(LivePush, SeveralPushesRunInOneProcess) {
  StandIn server;
  std::vector<std::unique_ptr<Push>> pushes;
  for (int i = 0; i < 3; ++i) {
    pushes.push_back(std::make_unique<Push>(*server));
    pushes.back()->start();
  }
  for (auto& push : pushes) {
    ASSERT_TRUE(push->logged_in());
    EXPECT_EQ(push->login_code(), 200);
  }
  std::vector<std::thread> senders;
  std::vector<Sent> sent(pushes.size());
  for (size_t i = 0; i < pushes.size(); ++i) {
    senders.emplace_back([&, i] { sent[i] = push_frames(pushes[i]->front, 20, 10 + i); });
  }
  for (auto& sender : senders) sender.join();
  ASSERT_TRUE(wait_until([&] { return server->video_frames().size() >= 60; }));
  auto received = payloads(server->video_frames());
  std::vector<Bytes> expected;
  for (const Sent& one : sent) expected.insert(expected.end(), one.video.begin(), one.video.end());
  EXPECT_THAT(received, testing::UnorderedElementsAreArray(expected));
}

TEST(LivePush, StopsCleanlyAtAnyMoment) {
  StandIn server;
  for (int round = 0; round < 12; ++round) {
    Push push(*server);
    push.start();
    std::thread sender([&] { push_frames(push.front, round % 4); });
    // The statistics are sampled from a thread of their own meanwhile.
    std::atomic<bool> sampling = true;
    std::thread sampler([&] {
      while (sampling) {
        push.front.get_statistics();
        push.front.tx_report();
        std::this_thread::sleep_for(10ms);
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 23 % 170));
    if (round % 3 == 0) push.front.stop_udp_live();
    if (round % 3 == 1) push.front.start(LivePushConfig{});  // a new start ends the old push
    sender.join();
    sampling = false;
    sampler.join();
  }
}

TEST(LivePush, ABacklogDropsVideoUpToTheNextKeyFrame) {
  StandIn server;
  // The link delays what it cannot carry at once, and loses nothing.
  server->set_link({.up = {.rate_kbps = 300, .queue_ms = 60'000}});
  Push push(*server);
  push.start();
  ASSERT_TRUE(push.logged_in());
  push.front.get_statistics();
  const Sent sent = push_frames(push.front, 150, 3, 6000);  // about 1.4 Mbit/s
  const auto stats = push.front.get_statistics();
  // Video waits in the pacer; audio, served first, hardly at all.
  EXPECT_GT(stats.video_queuing_delay, 0);
  EXPECT_LT(stats.audio_queuing_delay, stats.video_queuing_delay);
  // What the pacer and the link hold drains at the link's rate.
  size_t seen = 0;
  ASSERT_TRUE(wait_until([&] {
    const size_t now_seen = server->video_frames().size();
    std::this_thread::sleep_for(2500ms);
    return std::exchange(seen, now_seen) == now_seen;
  }));
  const auto frames = server->video_frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_LT(frames.size(), sent.video.size());
  // Whatever was dropped, the stream goes on with a key frame.
  uint32_t last = 0;
  int resumed = 0;
  for (const auto& frame : frames) {
    const uint32_t index = frame.payload[1] | frame.payload[2] << 8;
    if (index != 0 && index != last + 1) {
      EXPECT_TRUE(frame.key) << index;
      ++resumed;
    }
    last = index;
  }
  EXPECT_GT(resumed, 0) << frames.size() << " of " << sent.video.size() << ", last " << last
                        << ", pacing " << stats.probe_bandwidth << ", video sent "
                        << stats.video_send_bitrate << ", datagrams " << server->datagrams();
  // The pacing rate has come down near the link's limit.
  RecordProperty("probe_bandwidth_kbps", stats.probe_bandwidth);
  EXPECT_LT(stats.probe_bandwidth, 1000);
}

TEST(LivePush, TheServerWritesWhatItReceivedAsPlayableFiles) {
  StandIn server;
  TempFolder folder;
  server->record_to(folder.path());
  Push push(*server);
  push.start();
  ASSERT_TRUE(push.logged_in());

  std::unique_ptr<PlaxVideoEncoderBase> encoder;
  ASSERT_TRUE(CreateVideoEncoder(
      encoder, {.width = 320, .height = 240, .fps_denominator = 40, .bitrate_bps = 400'000},
      false));
  AACEncoder aac;
  ASSERT_TRUE(aac.Init(44100));
  Tone tone(440, 44100);
  constexpr int kFrames = 40;
  size_t audio_frames = 0;
  for (int i = 0; i < kFrames; ++i) {
    auto encoded = encoder->Encode(numbered_picture(320, 240, i), 40 * i);
    ASSERT_FALSE(encoded.data.empty());
    push.front.send_udp_live_video({.width = 320,
                                    .height = 240,
                                    .timestamp_ms = now_ms(),
                                    .frame_type = encoded.type == EncodedVideoFrame::Type::kKey
                                                      ? LiveFrameType::kKey
                                                      : LiveFrameType::kDelta,
                                    .data = encoded.data});
    for (const Bytes& adts : aac.Encode(tone.next_ms(40))) {
      if (adts.size() <= kAdtsHeaderBytes) continue;
      ++audio_frames;
      push.front.send_udp_live_audio({.sample_rate = 44100,
                                      .duration_ms = 23,
                                      .timestamp_ms = now_ms(),
                                      .data = Bytes(adts.begin() + kAdtsHeaderBytes, adts.end())});
    }
    std::this_thread::sleep_for(40ms);
  }
  ASSERT_TRUE(wait_until([&] { return server->video_frames().size() >= kFrames; }));
  ASSERT_TRUE(wait_until([&] { return server->audio_frames().size() >= audio_frames; }));
  push.front.stop_udp_live();

  const ProbedFile video = probe_media(folder / "live_video.h264");
  ASSERT_TRUE(video.video);
  EXPECT_EQ(video.video->codec, "h264");
  EXPECT_EQ(video.video->width, 320);
  EXPECT_EQ(video.video->frames, kFrames);
  EXPECT_EQ(video.complaints, "");
  const ProbedFile audio = probe_media(folder / "live_audio.aac");
  ASSERT_TRUE(audio.audio);
  EXPECT_EQ(audio.audio->codec, "aac");
  EXPECT_EQ(audio.audio->rate_hz, 44100);
  EXPECT_EQ(audio.audio->channels, 1);
  EXPECT_EQ(audio.audio->frames, static_cast<int>(audio_frames));
}

TEST(LivePush, AFrameThatTheWorkerRefusesGivesItsBytesBack) {
  PacketBufferPool pool;
  std::atomic<PacketBufferPool::Handle> sent = PacketBufferPool::kNoHandle;
  const auto send = [&](PacketBufferPool::Handle handle) { sent = handle; };
  const Bytes frame{1, 2, 3};
  {
    WorkerThread worker("running");
    EXPECT_EQ(post_pooled_frame(worker, pool, frame, send), 0);
    ASSERT_TRUE(wait_until([&] { return sent != PacketBufferPool::kNoHandle; }));
    EXPECT_EQ(pool.take(sent), frame);
  }
  WorkerThread stopped("stopped");
  stopped.stop();
  sent = PacketBufferPool::kNoHandle;
  EXPECT_EQ(post_pooled_frame(stopped, pool, Bytes{4, 5}, send), 0);
  // Refused, the frame's buffer is free again: the pool holds nothing.
  Bytes held;
  for (PacketBufferPool::Handle handle = 1; handle < 4; ++handle) {
    EXPECT_FALSE(pool.read(handle, held)) << handle;
  }
  EXPECT_EQ(sent, PacketBufferPool::kNoHandle);
  EXPECT_EQ(post_pooled_frame(stopped, pool, Bytes{}, send), 1);  // nothing to store
}

// The engine log of a push is set up by the push itself only where no call has set it up.
TEST(LivePush, APushWithoutACallWritesItsEngineLogBesideTheLiveLogs) {
  TempFolder folder;
  StandIn server;
  engine_logger().close();
  {
    LivePushConfig config;
    config.log.directory = folder.path().string();
    Session_UDP_Live_Push front;
    ASSERT_TRUE(front.start(config));
    EXPECT_EQ(engine_logger().path(), (folder / "udpLive.log").string());
    EXPECT_EQ(engine_logger().level(), 6U);
    EXPECT_THAT(read_file(folder / "udpLive.log"),
                testing::HasSubstr("[Thread]create send_thread"));
  }
  ASSERT_TRUE(
      engine_logger().open({.level = 3, .directory = folder.path().string(), .name = "call"}));
  {
    LivePushConfig config;
    config.log.directory = folder.path().string();
    Session_UDP_Live_Push front;
    ASSERT_TRUE(front.start(config));
    EXPECT_EQ(engine_logger().path(), (folder / "call.log").string());
    EXPECT_EQ(engine_logger().level(), 3U);
  }
  engine_logger().close();
}

}  // namespace
}  // namespace plax::test
