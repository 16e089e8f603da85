// A live server that turns on its pusher: a man in the middle in front of the stand-in's live
// server passes everything on and adds well-formed datagrams of its own, in four patterns that
// cost a push dearly unless it bounds what it spends on them. A push through the public API must
// keep its new media flowing, its CPU and its log in bounds, its clean-up quick, and its start
// reported once.
#include <gmock/gmock.h>
#include <plax/chat.h>
#include <plax/live.h>
#include <plax/plax.h>
#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "engine/congestion/delay_feedback_builder.h"
#include "engine/protocol/live_packets.h"
#include "engine/protocol/media_messages.h"
#include "engine/protocol/wire.h"
#include "engine/recovery/nack_packer.h"
#include "net/event_loop_thread.h"
#include "service/service.h"
#include "service/udp_server.h"
#include "support/media/test_audio.h"
#include "support/media/test_picture.h"
#include "support/sanitizer.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace plax::test {
namespace {

using namespace std::chrono_literals;
using PLAX_UDP_LIVE::PacketType;
using PLAX_UDP_LIVE::PlaxUDPLiveHeader;

constexpr char kSession[] = "s1";
constexpr char kUrl[] = "rtmp://push.live.test/app/s1";
constexpr auto kSettle = 1500ms;   // from the start until the rates have settled
constexpr auto kMeasure = 2500ms;  // each of the two windows: before the flood, and in it

enum class Pattern {
  kUnknownNackItems,      // NACKs for audio resent enough, and items of unknown media types
  kEndlessFeedback,       // delay feedback that claims 65,535 statuses
  kResendEverything,      // resend-at-any-age requests for every held video packet
  kAlternatingConnected,  // connect answers that alternate 200 and another code
};

// What a push sends and its server answers pass through; what `flood` makes is added.
class HostileLiveServer {
 public:
  explicit HostileLiveServer(const Net::InetAddress& live_server)
      : live_server_(live_server),
        to_pusher_(thread_.loop(), Net::InetAddress("127.0.0.1", 0), 1,
                   [this](const Net::InetAddress& sender, ByteView datagram) {
                     from_pusher(sender, datagram);
                   }),
        to_server_(thread_.loop(), Net::InetAddress("127.0.0.1", 0), 2,
                   [this](const Net::InetAddress&, ByteView datagram) { from_server(datagram); }) {
    thread_.start_loop();
  }
  ~HostileLiveServer() {
    stop_flood();
    thread_.stop();
  }

  const Net::InetAddress& address() const { return to_pusher_.address(); }
  // Bytes of first sendings of media, and of what the pusher sends again (or pads with).
  uint64_t new_media() const { return new_media_; }
  uint64_t resent() const { return resent_; }

  void flood(Pattern pattern) {
    flooder_ = std::jthread([this, pattern](std::stop_token stop) {
      for (auto next = std::chrono::steady_clock::now(); !stop.stop_requested();) {
        const auto [datagrams, interval] = make(pattern);
        if (const auto to = pusher()) {
          for (const Bytes& datagram : datagrams) to_pusher_.send_to(*to, datagram);
        }
        std::this_thread::sleep_until(next += interval);
      }
    });
  }
  void stop_flood() {
    if (flooder_.joinable()) {
      flooder_.request_stop();
      flooder_.join();
    }
  }

 private:
  void from_pusher(const Net::InetAddress& sender, ByteView datagram) {
    if (PLAX_UDP_LIVE::is_live_datagram(datagram)) {
      PPN::Unpack unpack(datagram);
      const auto header = wire::read<PlaxUDPLiveHeader>(unpack);
      std::lock_guard lock(mutex_);
      pusher_ = sender;
      cid_ = header.cid;
      if (header.type == PacketType::kVideo) {
        first_video_ = first_video_.value_or(header.transport_seq);
        last_video_ = header.transport_seq;
      }
      if (header.type == PacketType::kAudio) {
        first_audio_ = first_audio_.value_or(header.transport_seq);
        last_audio_ = header.transport_seq;
      }
      if (header.type == PacketType::kVideo || header.type == PacketType::kAudio) {
        new_media_ += datagram.size();
      }
      if (header.type == PacketType::kRtx) resent_ += datagram.size();
    }
    to_server_.send_to(live_server_, to_bytes(datagram));
  }
  void from_server(ByteView datagram) {
    if (const auto to = pusher()) to_pusher_.send_to(*to, to_bytes(datagram));
  }
  std::optional<Net::InetAddress> pusher() const {
    std::lock_guard lock(mutex_);
    return pusher_;
  }

  Bytes datagram(PacketType type, ByteView body) const {
    PlaxUDPLiveHeader header;
    header.type = type;
    std::lock_guard lock(mutex_);
    header.cid = cid_;
    return wire::make_datagram(header, body);
  }
  Bytes type42(Bytes carried) const {
    return datagram(PacketType::kRtx, PPN::serialize(TurnData(std::move(carried))));
  }

  // One round of a pattern, and the time until the next.
  std::pair<std::vector<Bytes>, std::chrono::milliseconds> make(Pattern pattern) {
    std::vector<Bytes> datagrams;
    uint16_t first = 0;
    uint16_t last = 0;
    std::vector<uint32_t> audio;  // every audio packet sent
    {
      std::lock_guard lock(mutex_);
      first = first_video_.value_or(0);
      last = last_video_;
      if (first_audio_) {
        for (uint16_t sequence = *first_audio_; sequence != static_cast<uint16_t>(last_audio_ + 1);
             ++sequence) {
          audio.push_back(sequence);
        }
      }
    }
    switch (pattern) {
      case Pattern::kUnknownNackItems: {
        // Every audio packet again, most of them resent twice already, 100 times a second; and
        // about 120 items of an unknown type a packet, 300 packets a second. Some 100 kB/s.
        if (!audio.empty()) {
          nacks_.add_nack({.ssrc = 1, .media_type = MediaKind::kAudio, .sequences = audio});
        }
        for (int round = 0; round < 3; ++round) {
          for (uint32_t ssrc = 1; ssrc <= 120; ++ssrc) {
            nacks_.add_nack(
                {.ssrc = ssrc, .media_type = static_cast<MediaKind>(9), .sequences = {ssrc}});
          }
          for (PackedItem& item : nacks_.pack()) datagrams.push_back(type42(std::move(item.bytes)));
        }
        return {datagrams, 10ms};
      }
      case Pattern::kEndlessFeedback: {
        // 65,535 statuses from the first video packet on, all of them missing, in 22 bytes; and
        // 400 packets received before it. Some 1.2 Mbit/s.
        Bytes missing = {static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(first), 0xFF, 0xFF};
        for (int run = 0; run < 8; ++run) missing.insert(missing.end(), {0x1F, 0xFF});
        missing.insert(missing.end(), {0x00, 0x07});
        const auto behind = static_cast<uint16_t>(first - 500);
        Bytes received = {static_cast<uint8_t>(behind >> 8),
                          static_cast<uint8_t>(behind),
                          0x01,
                          0x90,
                          0x21,
                          0x90};
        received.resize(received.size() + 400, 1);
        for (int i = 0; i < 5; ++i) {
          UdpRcvDeltaFB feedback;
          const Bytes& report = i == 0 ? received : missing;
          feedback.lengths[static_cast<size_t>(FeedbackStream::kVideo)] =
              static_cast<uint16_t>(report.size());
          feedback.payload = report;
          feedback.base_time = ++base_time_;
          datagrams.push_back(datagram(PacketType::kDelayFeedback, PPN::serialize(feedback)));
        }
        return {datagrams, 2ms};
      }
      case Pattern::kResendEverything: {
        // Every video packet sent, ten times a second, in a few hundred bytes.
        std::vector<uint32_t> sequences;
        for (uint16_t sequence = first; sequence != static_cast<uint16_t>(last + 1); ++sequence)
          sequences.push_back(sequence);
        if (sequences.empty()) return {datagrams, 100ms};
        nacks_.add_nack({.ssrc = 1, .media_type = MediaKind::kVideo, .sequences = sequences});
        for (PackedItem& item : nacks_.pack()) {
          item.bytes[0] = static_cast<uint8_t>(TagType::kNackAnyAge);
          datagrams.push_back(type42(std::move(item.bytes)));
        }
        return {datagrams, 100ms};
      }
      case Pattern::kAlternatingConnected: {
        for (const uint16_t code : {200, 1}) {
          PLAX_UDP_LIVE::UdpliveConnectRes answer;
          answer.code = code;
          {
            std::lock_guard lock(mutex_);
            answer.cid = static_cast<uint32_t>(cid_);
          }
          datagrams.push_back(datagram(PacketType::kConnectRes, PPN::serialize(answer)));
        }
        return {datagrams, 20ms};
      }
    }
    return {datagrams, 100ms};
  }

  const Net::InetAddress live_server_;
  BASE::EventLoopThread thread_{"hostile live server"};
  service::UdpServer to_pusher_;
  service::UdpServer to_server_;
  mutable std::mutex mutex_;  // guards the block below
  std::optional<Net::InetAddress> pusher_;
  uint64_t cid_ = 0;
  std::optional<uint16_t> first_video_;
  uint16_t last_video_ = 0;
  std::optional<uint16_t> first_audio_;
  uint16_t last_audio_ = 0;
  std::atomic<uint64_t> new_media_ = 0;
  std::atomic<uint64_t> resent_ = 0;
  // The flooder's.
  NackPacker nacks_{2, std::make_shared<PacketTsnAllocator>()};
  uint32_t base_time_ = 0;
  std::jthread flooder_;
};

std::atomic<int> started = 0;
void on_state(int state, const char*, int code, const char*, void*) {
  if (state == 0 && code == 200) ++started;
}
void on_session(const char*, bool result, const char*, void* user_data) {
  if (result) static_cast<std::atomic<bool>*>(user_data)->store(true);
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

uintmax_t folder_bytes(const std::filesystem::path& folder) {
  uintmax_t bytes = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    if (entry.is_regular_file(error)) bytes += entry.file_size(error);
  }
  return bytes;
}

// Bytes of new media a second, the process's CPU share and how much the folder grew, over
// `window`.
struct Figures {
  double media_bytes_per_s = 0;
  double resent_bytes_per_s = 0;
  double cpu_share = 0;
  intmax_t folder_growth = 0;
};

Figures measure(const HostileLiveServer& server, const std::filesystem::path& folder,
                std::chrono::milliseconds window) {
  const uint64_t media = server.new_media();
  const uint64_t resent = server.resent();
  const double cpu = cpu_seconds();
  const uintmax_t bytes = folder_bytes(folder);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(window);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {static_cast<double>(server.new_media() - media) / seconds,
          static_cast<double>(server.resent() - resent) / seconds, (cpu_seconds() - cpu) / seconds,
          static_cast<intmax_t>(folder_bytes(folder)) - static_cast<intmax_t>(bytes)};
}

class HostileLiveServerTest : public testing::TestWithParam<Pattern> {
 protected:
  void SetUp() override {
    started = 0;
    ASSERT_TRUE(plax_ls_init((folder_.path().string() + "/").c_str(), false));
    Json::Value settings = service_.settings();
    settings["live_push_domain"] = "live.test";
    ASSERT_TRUE(plax_reset_info("live-test", json::compact(settings).c_str()));
    plax_ls_create_session(kSession, on_session, &created_);
    ASSERT_TRUE(wait_until([&] { return created_.load(); }));
    service_.push_urls().set_servers({hostile_.address().to_string()});
  }
  void TearDown() override {
    hostile_.stop_flood();
    pusher_ = {};
    plax_ls_clean_up();
  }

  // Numbered pictures and a tone, as an application pushes them, until the test ends.
  void push_media() {
    pusher_ = std::jthread([](std::stop_token stop) {
      Tone tone(440, 16000);
      for (int number = 0; !stop.stop_requested(); ++number) {
        const auto picture = numbered_picture(320, 240, number);
        plax_chat_custom_video_data(0, reinterpret_cast<const char*>(picture.data()),
                                    static_cast<uint32_t>(picture.size()), 320, 240, nullptr);
        const Samples pcm = tone.next_ms(40);
        plax_chat_custom_audio_data(0, reinterpret_cast<const char*>(pcm.data()),
                                    static_cast<uint32_t>(pcm.size() * 2),
                                    "{\"sample_rate\":16000}");
        std::this_thread::sleep_for(40ms);
      }
    });
  }

  TempFolder folder_;
  std::atomic<bool> created_ = false;
  service::Service service_;
  HostileLiveServer hostile_{service_.live().address()};
  std::jthread pusher_;
};

TEST_P(HostileLiveServerTest, PushKeepsItsMediaAndItsBounds) {
  plax_ls_add_video_device(kSession, PLAX_CUSTOM_VIDEO_ID, {0, 0, 0, 0}, nullptr, nullptr);
  plax_ls_add_audio_source(PLAX_SOURCE_CUSTOM, kSession, nullptr, nullptr);
  PLAXLsParam param;
  plax_ls_get_default_param(&param);
  param.url = kUrl;
  param.width = 320;
  param.height = 240;
  param.bitrate = 500'000;
  param.frame_rate = 25;
  param.cb = on_state;
  plax_ls_start(kSession, param);
  ASSERT_TRUE(wait_until([] { return started > 0; }));
  push_media();
  ASSERT_TRUE(wait_until([&] { return hostile_.new_media() > 0; }));
  std::this_thread::sleep_for(kSettle);

  const Figures before = measure(hostile_, folder_.path(), kMeasure);
  hostile_.flood(GetParam());
  const Figures during = measure(hostile_, folder_.path(), kMeasure);
  if (!kSanitized) {
    EXPECT_GE(during.media_bytes_per_s, 0.8 * before.media_bytes_per_s);
    // Resends keep to their share of the pacing rate, a tenth, about a fifth of the new media
    // here; unbounded, the any-age flood would have each held packet leave seven times.
    EXPECT_LE(during.resent_bytes_per_s, 0.5 * during.media_bytes_per_s);
    EXPECT_LE(during.cpu_share, before.cpu_share + 0.5) << before.cpu_share;
  }
  EXPECT_LE(during.folder_growth, 1 << 20);
  EXPECT_EQ(started, 1);

  // Still in the flood.
  const auto clean_up_start = std::chrono::steady_clock::now();
  pusher_ = {};
  plax_ls_clean_up();
  if (!kSanitized) {
    EXPECT_LT(std::chrono::steady_clock::now() - clean_up_start, 1s);
  }
}

INSTANTIATE_TEST_SUITE_P(Patterns, HostileLiveServerTest,
                         testing::Values(Pattern::kUnknownNackItems, Pattern::kEndlessFeedback,
                                         Pattern::kResendEverything,
                                         Pattern::kAlternatingConnected),
                         [](const testing::TestParamInfo<Pattern>& info) {
                           switch (info.param) {
                             case Pattern::kUnknownNackItems:
                               return "UnknownNackItems";
                             case Pattern::kEndlessFeedback:
                               return "EndlessFeedback";
                             case Pattern::kResendEverything:
                               return "ResendEverything";
                             case Pattern::kAlternatingConnected:
                               return "AlternatingConnected";
                           }
                           return "Unknown";
                         });

}  // namespace
}  // namespace plax::test
