// Datagrams into a live push from its live server's address: the login and keep-alive answers,
// stop notices, delay feedback and retransmission requests.
//
// An input is a run of records {u16 length, bytes}, each sent as one datagram. The push reads on a
// loop of its own, with no answer to wait for, so a short pause follows each input; a push that
// the input stops is started again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "engine/live_push/session_udp_live_push.h"
#include "scripted_relay.h"

namespace plax::fuzz {
namespace {

using namespace std::chrono_literals;

class RunningPush {
 public:
  RunningPush() { start(); }

  void run(ByteView input) {
    const Net::InetAddress to = server_.session_address();
    while (input.size() >= 2) {
      const size_t length = std::min<size_t>(input[0] | input[1] << 8, input.size() - 2);
      server_.send(to, input.subspan(2, length));
      input = input.subspan(2 + length);
    }
    std::this_thread::sleep_for(200us);
    if (++inputs_ % 1000 == 0) restart();
  }

 private:
  void start() {
    push_ = std::make_unique<Session_UDP_Live_Push>();
    LivePushConfig config;
    config.push.url = "rtmp://push.live.test/app/stream";
    config.push.udp_live_server = server_.address().to_string();
    config.push.use_given_server = true;
    if (!push_->start(config)) abort();
    push_->get_set_bitrate(640, 480, 25);
    const uint64_t heard = server_.total();
    push_->start_udp_live(true, config.push.url, "device-1", "tok", 1);
    if (!server_.await_total(heard, 5s)) abort();
  }
  void restart() {
    push_->stop_udp_live();
    push_.reset();
    start();
  }

  ScriptedRelay server_;
  std::unique_ptr<Session_UDP_Live_Push> push_;
  uint64_t inputs_ = 0;
};

}  // namespace
}  // namespace plax::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* push = new plax::fuzz::RunningPush;
  push->run(plax::ByteView(data, size));
  return 0;
}
