// Writes the first corpora of the network targets from a real meeting: two engine sessions meet at
// the stand-in relay, exchange audio and video for a few seconds, and a tap in front of one of them
// keeps every datagram that the relay sends it.
//
// A live push to the stand-in live server is recorded the same way.
//
// fuzz_seeds FOLDER writes FOLDER/session_datagram/, FOLDER/signalling/ and FOLDER/live_datagram/.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "engine/live_push/session_udp_live_push.h"
#include "engine/protocol/wire.h"
#include "engine/signalling/kcp_segment.h"
#include "media_client.h"
#include "net/event_loop_thread.h"
#include "net/udp_test_sock.h"
#include "service/live_server.h"
#include "service/service.h"

namespace plax::fuzz {
namespace {

using namespace std::chrono_literals;

// The session target logs in as 7 with peer 8, and `session_record` tells the peer's packets by
// the same number.
constexpr uint64_t kUid = 7;
constexpr uint64_t kPeerId = 8;

// Stands between one client and the relay, and keeps what the relay sends that client.
class Tap {
 public:
  explicit Tap(const Net::InetAddress& relay) : relay_(relay) {
    socket_.open_without_proxy(Net::AddressFamily::kIpv4, {"127.0.0.1", 0});
    thread_.start_loop();
  }
  // The handler uses the socket, the list and the mutex, so the loop stops before they are
  // destroyed.
  ~Tap() { thread_.stop(); }

  Net::InetAddress address() const { return socket_.local_address(); }
  std::vector<Bytes> from_relay() const {
    // Returns a copy, so the caller can walk it while the loop thread goes on appending.
    const std::lock_guard lock(mutex_);
    return from_relay_;
  }

 private:
  // The source address alone gives the direction: whatever does not come from the relay is taken
  // for the client, and its address becomes the one that relay datagrams go to. `client_` needs no
  // lock because it is used on the loop thread alone.
  void on_datagram(const Net::InetAddress& from, ByteView datagram) {
    if (from == relay_) {
      {
        const std::lock_guard lock(mutex_);
        from_relay_.push_back(to_bytes(datagram));
      }
      socket_.send_to(client_, datagram);
    } else {
      client_ = from;
      socket_.send_to(relay_, datagram);
    }
  }

  const Net::InetAddress relay_;
  Net::InetAddress client_;
  mutable std::mutex mutex_;
  std::vector<Bytes> from_relay_;
  BASE::EventLoopThread thread_{"tap"};
  UdpTestSock socket_{thread_.loop(), [this](const Net::InetAddress& from, ByteView datagram) {
                        on_datagram(from, datagram);
                      }};
};

void write_file(const std::filesystem::path& path, ByteView bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// One record of the session target's input: the relay's and the peer's packets by command, with
// the ids left for the target to fill in, and anything else whole.
Bytes session_record(ByteView datagram) {
  Bytes record;
  const auto incoming = service::Incoming::parse(0, {}, datagram, 0);
  const SUPER_HEADER* header = incoming ? &incoming->header : nullptr;
  ByteView body = datagram;
  uint8_t kind = 2;
  if (header) {
    kind = header->src_id == kPeerId ? 1 : 0;
    body = datagram.subspan(SUPER_HEADER::kSize);
  }
  // The length covers the command byte and the two sequence bytes as well. A body of 300 bytes
  // gives 303, 0x012F, written low byte first as 2F 01.
  const size_t length = body.size() + (kind == 2 ? 0 : 3);
  record = {kind, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
  if (kind != 2) {
    const uint16_t seq = header->transport_seq();
    record.insert(record.end(), {static_cast<uint8_t>(header->command), static_cast<uint8_t>(seq),
                                 static_cast<uint8_t>(seq >> 8)});
  }
  record.insert(record.end(), body.begin(), body.end());
  return record;
}

// Each datagram gives a file of its own, and each full 16 in a row give one more. Of 35 datagrams,
// run-16 and run-32 hold the first 32, and the last 3 go into no run.
void write_seeds(const std::vector<Bytes>& datagrams, const std::filesystem::path& folder) {
  const auto sessions = folder / "session_datagram";
  const auto signalling = folder / "signalling";
  std::filesystem::create_directories(sessions);
  std::filesystem::create_directories(signalling);
  size_t n = 0;
  Bytes run;
  for (const Bytes& datagram : datagrams) {
    const Bytes record = session_record(datagram);
    write_file(sessions / ("one-" + std::to_string(n)), record);
    run.insert(run.end(), record.begin(), record.end());
    // The exchange empties `run` for the next 16. `n` is raised here, so the datagram of one-0
    // gives kcp-1 and text-1 below.
    if (++n % 16 == 0) write_file(sessions / ("run-" + std::to_string(n)), std::exchange(run, {}));

    const auto incoming = service::Incoming::parse(0, {}, datagram, 0);
    if (!incoming || incoming->header.command != Command::kPubSub) continue;
    const ByteView payload = ByteView(datagram).subspan(SUPER_HEADER::kSize);
    // The target reads the low bit of the first byte: 0 means raw KCP, 1 means lines of text.
    Bytes raw = {0};
    raw.insert(raw.end(), payload.begin(), payload.end());
    write_file(signalling / ("kcp-" + std::to_string(n)), raw);
    // The commands themselves, one per line, for the target to wrap again.
    const auto segments = parse_kcp_datagram(payload);
    if (!segments) continue;
    Bytes lines = {1};
    for (const auto& segment : *segments) {
      // A segment's data begins with a header that the target adds again, so it is cut off; a
      // segment with nothing after the header has no line to give.
      if (segment.data.size() <= SUPER_HEADER::kSize) continue;
      lines.insert(lines.end(), segment.data.begin() + SUPER_HEADER::kSize, segment.data.end());
      lines.push_back('\n');
    }
    // More than the leading 1 means that at least one segment carried text.
    if (lines.size() > 1) write_file(signalling / ("text-" + std::to_string(n)), lines);
  }
  std::printf("%zu datagrams\n", datagrams.size());
}

// What a live server answers a push of a few seconds, as records of the live target's input.
void record_live_push(const std::filesystem::path& folder) {
  BASE::EventLoopThread thread{"live server"};
  service::LiveServer server(thread.loop(), Net::InetAddress("127.0.0.1", 0), 1);
  thread.start_loop();
  {
    // This scope ends the push, then the tap, while the server's loop still runs.
    Tap tap(server.address());
    Session_UDP_Live_Push push;
    LivePushConfig config;
    config.push.url = "rtmp://push.live.test/app/stream";
    // The push is sent to the tap in place of the server, so the answers pass through it and are
    // kept.
    config.push.udp_live_server = tap.address().to_string();
    config.push.use_given_server = true;
    push.start(config);
    push.get_set_bitrate(640, 480, 25);
    push.start_udp_live(true, config.push.url, "device-1", "tok", 1);
    // 75 turns of 40 ms make about 3 seconds, with key frames at turns 0, 25 and 50.
    for (int i = 0; i < 75; ++i) {
      const bool key = i % 25 == 0;
      push.send_udp_live_video({.width = 640,
                                .height = 480,
                                .timestamp_ms = now_ms(),
                                .frame_type = key ? LiveFrameType::kKey : LiveFrameType::kDelta,
                                .data = Bytes(key ? 5000 : 1500, static_cast<uint8_t>(i))});
      push.send_udp_live_audio({.sample_rate = 44100,
                                .duration_ms = 20,
                                .timestamp_ms = now_ms(),
                                .data = Bytes(200, static_cast<uint8_t>(i))});
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    push.stop_udp_live();
    const auto lives = folder / "live_datagram";
    std::filesystem::create_directories(lives);
    size_t n = 0;
    for (const Bytes& datagram : tap.from_relay()) {
      // A length of 16 bits, low byte first, then the datagram; the size of a UDP datagram always
      // fits.
      Bytes record = {static_cast<uint8_t>(datagram.size()),
                      static_cast<uint8_t>(datagram.size() >> 8)};
      record.insert(record.end(), datagram.begin(), datagram.end());
      write_file(lives / ("one-" + std::to_string(n++)), record);
    }
    std::printf("%zu live datagrams\n", n);
  }
  // The server is destroyed before `thread`, so the loop is stopped here, while the server still
  // exists.
  thread.stop();
}

}  // namespace
}  // namespace plax::fuzz

int main(int argc, char** argv) {
  using namespace plax;
  using plax::test::MediaClient;
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
    return 2;
  }
  service::Service service;
  // `a` reaches the relay through the tap and `b` directly, so what is kept is what the relay
  // sends to uid 7.
  fuzz::Tap tap(service.relay().address());
  MediaClient a(fuzz::kUid, {tap.address()}, {.meeting = true});
  MediaClient b(fuzz::kPeerId, {service.relay().address()}, {.meeting = true});
  // Each side waits for the stream that the other will send below: high from `b`, low from `a`.
  if (!a.await("join 8") || !a.await_streams(fuzz::kPeerId, VideoSimulcastRes::kHigh) ||
      !b.await_streams(fuzz::kUid, VideoSimulcastRes::kLow)) {
    std::fprintf(stderr, "the meeting did not come about\n");
    return 1;
  }
  // Set once the streams are known, so the joining above does not suffer this loss.
  service.relay().set_common_link(service::LinkSettings::both_ways({.loss_percent = 10}));
  for (uint32_t i = 1; i <= 100; ++i) {
    a.send_audio(MediaClient::audio_packet(i));
    b.send_audio(MediaClient::audio_packet(i));
    // True for i = 1, 5, ... 97: 25 frames, numbered 0 to 24 by i / 4, one about every 80 ms.
    if (i % 4 == 1) {
      b.send_video(MediaClient::video_frame(i / 4, 3000, i == 1), VideoSimulcastRes::kHigh, i == 1);
      a.send_video(MediaClient::video_frame(i / 4, 3000, i == 1), VideoSimulcastRes::kLow, i == 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  fuzz::write_seeds(tap.from_relay(), argv[1]);
  fuzz::record_live_push(argv[1]);
  return 0;
}
