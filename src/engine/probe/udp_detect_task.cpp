#include "engine/probe/udp_detect_task.h"

#include <algorithm>
#include <utility>

#include "base/clock.h"
#include "engine/probe/probe_packets.h"

namespace plax {
namespace {

constexpr int kQuickEchoCount = 3;

}  // namespace

UdpDetectTask::UdpDetectTask(Net::EventLoop& loop, const NetDetectInfo& info,
                             const EngineLogger& log)
    : log_(log),
      info_(info),
      plan_(calc_udp_detect_parm(info)),
      server_(info.address),
      next_hop_(info.proxy.empty() ? info.address : info.proxy),
      detect_id_(now_ms() / 10),
      socket_(loop),
      send_timer_(loop),
      end_timer_(loop) {}

bool UdpDetectTask::start(NetDetectCallback done) {
  done_ = std::move(done);
  socket_.set_receive_callback(std::bind_front(&UdpDetectTask::on_datagram, this));
  if (!socket_.bind({})) return false;

  DETECT_LOG(log_, kInfo,
             "[ND][UDP]calc_udp_detect_parm, detect_rate = %d, send_interval = %d, "
             "send_everytick = %d, total_duraion = %d",
             plan_.detect_rate, plan_.interval_ms, plan_.probes_per_tick, plan_.duration_ms);
  send_timer_.start(
      plan_.interval_ms, plan_.tick_count, [this] { on_send_tick(); },
      [this] { end_timer_.start(plan_.tail_ms, [this] { report_result(); }); });
  return true;
}

void UdpDetectTask::on_send_tick() {
  for (int i = 0; i < plan_.probes_per_tick; ++i) send_udp_packet();
}

// A probe that cannot be sent counts as lost.
void UdpDetectTask::send_udp_packet() {
  NetDetectEcho body;
  body.seq = static_cast<uint32_t>(echoed_.size());
  body.timestamp = now_ms();
  body.payload = plan_.payload;
  const Bytes probe =
      plan_.live ? make_live_probe(body) : make_relay_probe(server_, detect_id_, body);

  socket_.send_to(next_hop_, probe);
  echoed_.push_back(false);
  sent_bytes_ += static_cast<int>(probe.size());
  DETECT_LOG(log_, kDebug,
             "[ND][UDP]send udp packet, detect ip = %s, proxy = %s, timestamp = %" PRIu64,
             info_.address.c_str(), info_.proxy.c_str(), body.timestamp);
}

void UdpDetectTask::on_datagram(const Net::InetAddress& sender, ByteView datagram) {
  if (sender != server_ && sender != next_hop_) return;
  const auto echo = plan_.live ? read_live_echo(datagram) : read_relay_echo(datagram);
  if (!echo || echo->seq >= echoed_.size() || echoed_[echo->seq]) return;

  echoed_[echo->seq] = true;
  ++echo_count_;
  if (!plan_.live) received_bytes_ += static_cast<int>(datagram.size());

  // The first probe also pays for opening the path.
  if (echo->seq == 0) return;
  const uint64_t now = now_ms();
  rtt_.add(static_cast<int64_t>(now - std::min(now, echo->timestamp)));
  if (plan_.quick && echo_count_ >= kQuickEchoCount) report_result();
}

int UdpDetectTask::loss_percent() const {
  const int sent = static_cast<int>(echoed_.size());
  return plan_.quick || sent == 0 ? 0 : (sent - echo_count_) * 100 / sent;
}

void UdpDetectTask::report_result() {
  socket_.close();
  send_timer_.stop();
  end_timer_.stop();

  NetDetectResult result{.loss = loss_percent(),
                         .rtt_max = rtt_.max_ms(),
                         .rtt_min = rtt_.min_ms(),
                         .rtt_avg = rtt_.mean_ms(),
                         .rtt_mdev = static_cast<int>(rtt_.deviation_ms()),
                         .info = "udp test callback"};
  const int seconds = std::max((plan_.duration_ms - plan_.tail_ms) / 1000, 1);
  DETECT_LOG(log_, kInfo,
             "[ND][UDP]type = %d, detect ip = %s, proxy = %s, loss = %d, rtt_max = %d, "
             "rtt_min = %d, rtt_avg = %d, mdev = %d, send_kBps = %d, recv_kBps = %d",
             info_.task_type, info_.address.c_str(), info_.proxy.c_str(), result.loss,
             result.rtt_max, result.rtt_min, result.rtt_avg, result.rtt_mdev,
             sent_bytes_ / 1000 / seconds, received_bytes_ / 1000 / seconds);
  done_(std::move(result));
}

}  // namespace plax
