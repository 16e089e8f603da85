// The audio codec of a two-party call, agreed on with whoever the session shows as the peer. The
// controller runs with the real engine; the test plays the relay, and reads the codec from the head
// of every audio packet that the controller sends it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/protocol/audio_head.h"
#include "engine/protocol/media_messages.h"
#include "engine/protocol/peer_messages.h"
#include "engine/protocol/relay_messages.h"
#include "engine/recovery/transmission.h"
#include "net/event_loop_thread.h"
#include "net/udp_test_sock.h"
#include "sdk/call/call_fixture.h"
#include "sdk/call/voip_control_util.h"
#include "service/relay_channel.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace plax::test {
namespace {

constexpr uint64_t kUid = 501;
constexpr uint64_t kChannel = 9001;
constexpr uint64_t kPeerId = 502;
constexpr uint64_t kStrangerId = 503;
constexpr uint16_t kNoAudioCodecs = 0;
constexpr uint16_t kAudioCodecs = 452;  // Ours too: they agree on Opus.
constexpr uint32_t kOpus = 4;

// Lets the controller log in, passes on echoes and media in the names of others, and keeps the
// codec of each audio packet that the controller sends.
class ScriptedRelay {
 public:
  ScriptedRelay() {
    socket_.open_without_proxy(Net::AddressFamily::kIpv4, {"127.0.0.1", 0});
    audio_.unpacked_output = [this](const UnpackedPacket& packet) {
      if (const auto head = QALVideoChatAudioHead::parse(packet.payload)) {
        const std::lock_guard lock(mutex_);
        codecs_.push_back(head->codecType);
      }
    };
    thread_.start_loop();
  }
  ~ScriptedRelay() { thread_.stop(); }

  Net::InetAddress address() const { return socket_.local_address(); }

  void echo(uint64_t uid, const std::string& identity, uint16_t audio_codecs) {
    SuperCallEcho echo;
    echo.state.capabilities.audio_codec_list = audio_codecs;
    echo.props.set("i", identity);
    send(Command::kEcho, echo, uid, kChannel);
  }
  void audio(uint64_t uid) { send(Command::kAudio, TurnData(Bytes(20, 1)), uid, kChannel); }

  // Waits for an audio packet of the codec, while `keep_on` speaks for the others as often as the
  // session's echoes go.
  [[nodiscard]] bool await_codec(uint32_t codec, const std::function<void()>& keep_on) {
    const size_t seen = codecs().size();
    auto next_turn = std::chrono::steady_clock::now();
    return wait_until([&] {
      if (std::chrono::steady_clock::now() >= next_turn) {
        keep_on();
        next_turn += std::chrono::milliseconds(50);
      }
      const std::vector<uint32_t> all = codecs();
      return std::find(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end(), codec) !=
             all.end();
    });
  }
  std::vector<uint32_t> codecs() const {
    const std::lock_guard lock(mutex_);
    return codecs_;
  }

 private:
  void send(Command command, const PPN::Marshallable& body, uint64_t src_id, uint64_t channel_id) {
    const std::optional<Net::InetAddress> to = client();
    if (!to) return;
    socket_.send_to(*to, wire::make_datagram(
                             SUPER_HEADER(command, src_id, address().to_key(), channel_id), body));
  }
  std::optional<Net::InetAddress> client() const {
    const std::lock_guard lock(mutex_);
    return client_;
  }

  // On the loop's thread.
  void receive(const Net::InetAddress& from, ByteView datagram) {
    const auto incoming = service::Incoming::parse(0, from, datagram, 0);
    if (!incoming) return;
    if (incoming->header.command == Command::kTurnReq) {
      {
        const std::lock_guard lock(mutex_);
        client_ = from;
      }
      TurnRes accepted;
      accepted.code = LoginResInfo::kOk;
      send(Command::kTurnRes, accepted, kChannel, kUid);
    } else if (incoming->header.command == Command::kAudio) {
      PPN::Unpack unpack(incoming->body());
      TurnData data;
      data.unmarshal(unpack);
      audio_.unpack_audio_packet(data.data);
    }
  }

  mutable std::mutex mutex_;
  std::optional<Net::InetAddress> client_;
  std::vector<uint32_t> codecs_;
  AudioTransmission audio_{4, 5, TransmissionMode::kMediaSession, false};
  BASE::EventLoopThread thread_{"scripted relay"};
  UdpTestSock socket_{thread_.loop(), [this](const Net::InetAddress& from, ByteView datagram) {
                        receive(from, datagram);
                      }};
};

// The first to echo lists no audio codec, so that nothing can be encoded for it; then another
// takes its place, and the codec is agreed on with that one.
struct Takeover {
  const char* name;
  uint64_t first_id;
  const char* first_identity;
  // Speaks for the new peer and for the first, until the place has changed hands.
  std::function<void(ScriptedRelay&)> take_place;
};

TEST(PeerCodecTest, TheCodecIsChosenAgainForANewShownPeer) {
  const Takeover takeovers[] = {
      {"a new session under the peer's id", kPeerId, "1",
       [](ScriptedRelay& relay) { relay.echo(kPeerId, "2", kAudioCodecs); }},
      {"another id, by its media", kStrangerId, "9",
       [](ScriptedRelay& relay) {
         relay.echo(kStrangerId, "9", kNoAudioCodecs);
         relay.echo(kPeerId, "1", kAudioCodecs);
         relay.audio(kPeerId);
       }},
  };
  for (const Takeover& takeover : takeovers) {
    SCOPED_TRACE(takeover.name);
    TempFolder folder;
    ScriptedRelay relay;
    VideoChatInfo info;
    info.uid = kUid;
    info.cid = kChannel;
    info.chat_mode = PLAX_CHAT_AUDIO;
    info.turn_list = {{relay.address().to_string()}};
    // Destroyed in reverse: the controller, then the threads that run its events.
    CallThreads threads;
    std::unique_ptr<VoipControlUtil> controller;
    CallThreads::RunOn(thread_id::kVoipClient, [&] {
      controller = std::make_unique<VoipControlUtil>(info, Socks5ProxyInfo{},
                                                     folder.path().string() + "/", CallEvents{});
      controller->CreateEngine();
    });

    const auto first_echoes = [&] {
      relay.echo(takeover.first_id, takeover.first_identity, kNoAudioCodecs);
    };
    ASSERT_TRUE(relay.await_codec(0, first_echoes));
    EXPECT_TRUE(relay.await_codec(kOpus, [&] { takeover.take_place(relay); }));
    // From then on, every packet.
    const size_t taken = relay.codecs().size();
    ASSERT_TRUE(wait_until([&] { return relay.codecs().size() >= taken + 10; }));
    const std::vector<uint32_t> codecs = relay.codecs();
    EXPECT_EQ(std::count(codecs.begin() + static_cast<std::ptrdiff_t>(taken), codecs.end(), kOpus),
              std::ssize(codecs) - static_cast<std::ptrdiff_t>(taken));

    CallThreads::RunOn(thread_id::kVoipClient, [&] { controller.reset(); });
  }
}

}  // namespace
}  // namespace plax::test
