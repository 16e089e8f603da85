/*
 * Queues outgoing packets by kind of media and sends them in rounds, paced by two budgets. A round
 * refills the budgets from elapsed time, sends queued packets while the media budget lasts, and
 * pads once the queues are empty. With own_thread the rounds run on a thread that start creates;
 * otherwise they run only when process is called. mutex_ guards queues, budgets and flags,
 * send_mutex_ guards the socket, and where both are needed send_mutex_ is taken first. Hooks run
 * without mutex_ held.
 */
#include "engine/congestion/paced_sender.h"

#include <algorithm>
#include <chrono>

#include "base/clock.h"
#include "base/engine_log.h"
#include "engine/congestion/call_datagram.h"
#include "engine/congestion/saturate.h"

namespace plax {
namespace {

constexpr std::chrono::milliseconds kRoundInterval{5};
constexpr int64_t kMaxRefillMs = 100;
constexpr uint64_t kPacingFactor = 4;
constexpr int64_t kMaxPaddingBytes = 1200;
// What a padding packet is taken to cost beyond its own bytes; a smaller budget is not worth one.
constexpr int64_t kPaddingOverheadBytes = 78;
constexpr uint64_t kLargeVideoBacklogBytes = 625'000;
constexpr int64_t kLoggedAudioRtxWaitMs = 200;
constexpr int64_t kLoggedNackWaitMs = 100;
// A stream's first picture lies within this many packets.
constexpr uint32_t kFirstScreenPackets = 20;

void report_frame(const std::function<void(VideoSimulcastRes, uint64_t)>& hook,
                  const PacedPacket& packet) {
  // Only the packet marked last_of_frame gets through, so a hook hears of a frame once and not for
  // each of its packets.
  if (!hook || !packet.is_video() || !packet.last_of_frame) return;
  const VideoSimulcastRes layer = ssrc_to_stream_index(packet.ssrc);
  if (layer != VideoSimulcastRes::kUnknown) hook(layer, packet.capture_timestamp);
}

}  // namespace

int32_t backlog_ms(uint64_t bytes, uint32_t bps) {
  // The factor 8000 turns bytes into bits and seconds into milliseconds: 12,500 bytes at 1,000,000
  // bps take 100 ms. A rate of 0 gives 0 instead of a division by zero.
  return bps == 0 ? 0 : saturate<int32_t>(bytes * 8000 / bps);
}

const char* PacedSender::get_video_stream_name(uint8_t command) {
  switch (Command{command}) {
    case Command::kVideo:
    case Command::kKeyVideo:
      return "OLD_VERSION_VIDEO";
    case Command::kVideoLow:
    case Command::kKeyVideoLow:
      return "LOW_RES_VIDEO";
    case Command::kVideoHigh:
    case Command::kKeyVideoHigh:
      return "HIGH_RES_VIDEO";
    case Command::kVideoLowAsHigh:
    case Command::kKeyVideoLowAsHigh:
      return "LOW_REPLACE_HIGH_VIDEO";
    default:
      return "UNKNOWN_VIDEO_CMD";
  }
}

PacedSender::PacedSender(Options options, Hooks hooks)
    : options_(options), hooks_(std::move(hooks)) {}

PacedSender::~PacedSender() {
  stop();
}

void PacedSender::start(uint32_t initial_bitrate_kbps) {
  // Ends an earlier run first, so a restart begins with empty queues and fresh budgets.
  stop();
  {
    std::lock_guard lock(mutex_);
    running_ = true;
    bitrate_kbps_ = initial_bitrate_kbps;
    media_budget_ = IntervalBudget(unbounded_pacing_kbps());
    padding_budget_ = IntervalBudget(bitrate_kbps_);
    // Without this, the first refill would count the time before the start.
    refilled_until_us_ = now_us();
  }
  if (options_.own_thread) {
    thread_ = std::make_unique<BASE::Thread>("[engine]paced_sender", [this] { thread_loop(); });
    thread_->start();
  }
}

// Drops whatever is still queued, unsent. mutex_ is released before the thread is torn down,
// because thread_loop needs it to see that running_ has fallen.
void PacedSender::stop() {
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    queues_ = {};
  }
  wake_.notify_all();
  thread_.reset();
}

void PacedSender::set_socket(Socket socket) {
  // Taking send_mutex_ makes a change of socket wait for a transmission in progress.
  std::lock_guard lock(send_mutex_);
  socket_ = std::move(socket);
}

bool PacedSender::insert_packet(PacedPacket packet) {
  Queue queue = kQueueCount;
  switch (packet.media_type) {
    case MediaType::kAudioRtx:
      queue = kAudioRtxQueue;
      break;
    case MediaType::kAudio:
      queue = kAudioQueue;
      break;
    case MediaType::kVideoRtx:
    case MediaType::kNack:
      queue = kVideoRtxQueue;
      break;
    case MediaType::kVideo:
    case MediaType::kKeyVideo:
      queue = kVideoQueue;
      break;
  }
  // A media type outside the enum matches no case and leaves kQueueCount, which stands for no
  // queue.
  if (queue == kQueueCount) {
    ELOG_DETAIL(kError, "undefined media type:%d", static_cast<int>(packet.media_type));
    return false;
  }
  // In call mode the number comes from the datagram itself and replaces whatever the caller put in
  // the packet.
  if (options_.mode == Mode::kCall) packet.sequence = peek_call_datagram(packet.bytes).tsn;
  packet.enqueue_time_ms = now_ms();
  // Before the packet is queued, or it could be reported as sent first.
  report_frame(hooks_.video_enqueued_hook, packet);

  std::lock_guard lock(mutex_);
  if (running_) queues_[queue].push(std::move(packet));
  // Only a sleeping thread needs waking; an awake one finds the packet in its next round. A false
  // result means the pacer is stopped and the packet was dropped.
  if (sleeping_) wake_.notify_one();
  return running_;
}

std::deque<PacedPacket> PacedSender::take_video_queue() {
  std::lock_guard lock(mutex_);
  return queues_[kVideoQueue].take_all();
}

// For a stream queued as key, key, delta, delta, key, key, delta, end becomes 4 and the two deltas
// before it are taken; the older key packets stay, since only kVideo matches. Without a key frame
// end stays at the queue's size, and every delta packet of the stream goes.
std::deque<PacedPacket> PacedSender::take_video_before_key_frame(uint32_t ssrc) {
  std::lock_guard lock(mutex_);
  PacketQueue& queue = queues_[kVideoQueue];
  const std::deque<PacedPacket>& packets = queue.packets();
  // The first packet of the latest key frame: where the stream's last run of key-frame packets
  // begins, other streams' packets in between left aside.
  size_t end = packets.size();
  bool in_key_frame = false;
  for (size_t i = 0; i < packets.size(); ++i) {
    if (packets[i].ssrc != ssrc) continue;
    const bool key = packets[i].media_type == MediaType::kKeyVideo;
    if (key && !in_key_frame) end = i;
    in_key_frame = key;
  }
  return queue.take_if(end, [ssrc](const PacedPacket& packet) {
    return packet.ssrc == ssrc && packet.media_type == MediaType::kVideo;
  });
}

std::deque<PacedPacket> PacedSender::take_video_rtx(uint32_t ssrc) {
  std::lock_guard lock(mutex_);
  PacketQueue& queue = queues_[kVideoRtxQueue];
  return queue.take_if(queue.packets().size(), [ssrc](const PacedPacket& packet) {
    return packet.ssrc == ssrc && packet.media_type == MediaType::kVideoRtx;
  });
}

void PacedSender::clear_video_rtx_queue() {
  std::lock_guard lock(mutex_);
  queues_[kVideoRtxQueue] = {};
}

std::vector<uint32_t> PacedSender::queued_video(uint32_t ssrc, MediaType type) const {
  std::lock_guard lock(mutex_);
  std::vector<uint32_t> sequences;
  for (const PacedPacket& packet : queues_[kVideoQueue].packets()) {
    if (packet.ssrc == ssrc && packet.media_type == type) sequences.push_back(packet.sequence);
  }
  return sequences;
}

void PacedSender::set_min_pacing_and_max_padding_bitrate(uint32_t min_pacing_kbps,
                                                         uint32_t max_padding_kbps) {
  std::lock_guard lock(mutex_);
  max_padding_kbps_ = max_padding_kbps;
  // The minimum is not stored: it holds until the next update_bitrate, which applies 0 in its
  // place.
  apply_rates(min_pacing_kbps);
}

void PacedSender::update_bitrate(uint32_t bitrate_kbps) {
  std::lock_guard lock(mutex_);
  bitrate_kbps_ = bitrate_kbps;
  apply_rates(0);
}

void PacedSender::set_budget_build_up(bool can_build_up) {
  std::lock_guard lock(mutex_);
  media_budget_.set_build_up(can_build_up);
  padding_budget_.set_build_up(can_build_up);
}

void PacedSender::set_padding_paused(bool paused) {
  std::lock_guard lock(mutex_);
  padding_paused_ = paused;
  // Padding alone can keep the thread busy, so lifting the pause has to wake it.
  if (sleeping_) wake_.notify_one();
}

bool PacedSender::padding_paused() const {
  std::lock_guard lock(mutex_);
  return padding_paused_;
}

uint32_t PacedSender::pacing_bitrate_kbps() const {
  std::lock_guard lock(mutex_);
  // Leaves out the minimum and the cap that apply_rates puts on the budgets.
  return unbounded_pacing_kbps();
}

PacerBacklog PacedSender::backlog() const {
  // One lock across the four reads gives figures that belong to the same moment.
  std::lock_guard lock(mutex_);
  return {.audio_rtx = queues_[kAudioRtxQueue].byte_count(),
          .audio = queues_[kAudioQueue].byte_count(),
          .video_rtx = queues_[kVideoRtxQueue].byte_count(),
          .video = queues_[kVideoQueue].byte_count()};
}

int64_t PacedSender::get_audio_rtx_queue_ms() const {
  std::lock_guard lock(mutex_);
  return queues_[kAudioRtxQueue].queue_time_ms(now_ms());
}

int64_t PacedSender::get_audio_queue_ms() const {
  std::lock_guard lock(mutex_);
  return queues_[kAudioQueue].queue_time_ms(now_ms());
}

int64_t PacedSender::get_video_queue_ms() const {
  std::lock_guard lock(mutex_);
  return queues_[kVideoQueue].queue_time_ms(now_ms());
}

int64_t PacedSender::last_video_send_ms() const {
  std::lock_guard lock(mutex_);
  return last_video_send_ms_;
}

// The order matters. The closed-window check comes before the refill, so a window it reopens
// counts in this round, and padding comes last, when the media sent has already been charged.
void PacedSender::process() {
  recheck_closed_window();
  refill_budgets();
  while (std::optional<PacedPacket> packet = next_packet()) send_packet(*packet);
  send_padding();
}

// Rounds come every 5 ms while there is something to send or to pad. With neither, the thread
// sleeps until a packet comes, and the skipped rounds are made up for in the budgets.
void PacedSender::thread_loop() {
  std::unique_lock lock(mutex_);
  int64_t last_round_us = now_us();
  while (running_) {
    if (idle()) {
      // Tells insert_packet and set_padding_paused that a notification is needed.
      sleeping_ = true;
      wake_.wait(lock, [this] { return !running_ || !idle(); });
      sleeping_ = false;
      // Lets the next refill replay the skipped time in rounds.
      slept_ = true;
    }
    // Measured from the start of the last round, so the time spent sending does not stretch the
    // interval: a round begun 2 ms ago leaves 3 ms to wait. After a long sleep the value is
    // negative and the round starts at once.
    const auto due = std::chrono::microseconds(last_round_us - now_us()) + kRoundInterval;
    if (wake_.wait_for(lock, due, [this] { return !running_; })) break;
    last_round_us = now_us();
    // The steps of process lock mutex_ themselves, so the loop has to let go of it first.
    lock.unlock();
    process();
    lock.lock();
  }
}

bool PacedSender::idle() const {
  // Padding counts as work only after the first media packet has been seen, while it is not
  // paused, and if a hook can supply it.
  const bool can_pad = had_media_ && !padding_paused_ && hooks_.get_padding_packet;
  return !can_pad && std::ranges::all_of(queues_, &PacketQueue::empty);
}

void PacedSender::recheck_closed_window() {
  if (!hooks_.window_closed_hook) return;
  {
    std::lock_guard lock(mutex_);
    if (media_budget_.can_build_up()) return;
  }
  // Called with the lock released, so that the hook can call back into the pacer, for instance to
  // set_budget_build_up.
  hooks_.window_closed_hook();
}

void PacedSender::refill_budgets() {
  std::lock_guard lock(mutex_);
  // The fraction of a millisecond stays for the next round: rounding each round would cost a few
  // percent of the rate.
  const int64_t elapsed_ms = (now_us() - refilled_until_us_) / 1000;
  if (elapsed_ms <= 0) return;
  // Moves on by whole milliseconds only: after 5700 us, 5 ms are credited and 700 us stay for the
  // next round.
  refilled_until_us_ += elapsed_ms * 1000;
  // After a sleep the whole gap is replayed in 5 ms rounds, which repays debt without saving up a
  // burst. Without one, a late round is credited with at most 100 ms. Before the first media the
  // time passes uncredited.
  if (std::exchange(slept_, false) && had_media_) {
    media_budget_.increase_budget_in_rounds(elapsed_ms, kRoundInterval.count());
    padding_budget_.increase_budget_in_rounds(elapsed_ms, kRoundInterval.count());
  } else if (had_media_) {
    media_budget_.increase_budget(std::min(elapsed_ms, kMaxRefillMs));
    padding_budget_.increase_budget(std::min(elapsed_ms, kMaxRefillMs));
  }

  const uint64_t video_bytes = queues_[kVideoQueue].byte_count();
  const bool large = video_bytes > kLargeVideoBacklogBytes;
  // Logs once when the backlog passes the limit, and again only after it has dropped back.
  if (large && !backlog_logged_) {
    ELOG(kInfo, "pace_send have much byte %u to send!!", saturate<uint32_t>(video_bytes));
  }
  backlog_logged_ = large;
}

std::optional<PacedPacket> PacedSender::next_packet() {
  std::lock_guard lock(mutex_);
  // Strict priority in the order of queues_: a later queue is served only when all earlier ones
  // are empty.
  const auto queue = std::ranges::find_if_not(queues_, &PacketQueue::empty);
  if (queue == queues_.end()) return std::nullopt;
  // Must come before the budget check. A new budget holds 0 and refills only once had_media_ is
  // set, so setting it later would keep the first packet waiting forever.
  had_media_ = true;
  // Any budget at all lets a whole packet go; the debt delays the next one.
  if (media_budget_.bytes_remaining() <= 0) return std::nullopt;

  const int64_t now = now_ms();
  if (queue == &queues_[kVideoQueue]) last_video_send_ms_ = now;
  if (queue == &queues_[kAudioRtxQueue] && queue->queue_time_ms(now) > kLoggedAudioRtxWaitMs) {
    ELOG_DETAIL(kDebug, "#bbr [VOIP] send art_packet buffer_time %d   buffer_size_byte %d  ",
                saturate<int>(queue->queue_time_ms(now)), saturate<int>(queue->byte_count()));
  }
  return queue->pop();
}

void PacedSender::send_packet(PacedPacket& packet) {
  if (options_.mode == Mode::kCall) log_call_packet(packet);
  transmit(packet);
  report_sent(packet);
}

void PacedSender::report_sent(const PacedPacket& packet) {
  // Taken after transmit, so the wait includes the time spent in the pre-send hook and the socket.
  const int64_t waited_ms = now_ms() - packet.enqueue_time_ms;
  if (packet.is_video()) {
    if (ssrc_to_stream_index(packet.ssrc) == VideoSimulcastRes::kHigh) {
      last_high_video_timestamp_ = packet.capture_timestamp;
    }
    if (hooks_.video_queue_delay_hook) hooks_.video_queue_delay_hook(waited_ms);
    report_frame(hooks_.video_sent_hook, packet);
  } else if (packet.media_type == MediaType::kAudio) {
    if (hooks_.audio_queue_delay_hook) hooks_.audio_queue_delay_hook(waited_ms);
    if (hooks_.av_timestamp_gap_hook) {
      // The gap is positive when the audio was captured later than the last high-layer video
      // packet sent: 5000 against 4960 gives 40.
      hooks_.av_timestamp_gap_hook(
          static_cast<int32_t>(packet.capture_timestamp - last_high_video_timestamp_));
    }
  } else if (packet.media_type == MediaType::kAudioRtx && packet.sequence % 50 == 0) {
    ELOG_DETAIL(kDebug, "#arq_res_ send audio rtx sucess tsn %d buffer_time %d",
                static_cast<uint16_t>(packet.sequence), saturate<int>(get_audio_rtx_queue_ms()));
  }
}

void PacedSender::send_padding() {
  int64_t budget = 0;
  {
    std::lock_guard lock(mutex_);
    // Padding waits until every queue is empty, so it never goes ahead of media that the budget is
    // holding back.
    if (!running_ || padding_paused_ || !std::ranges::all_of(queues_, &PacketQueue::empty)) return;
    budget = padding_budget_.bytes_remaining();
  }
  if (budget <= kPaddingOverheadBytes || !hooks_.get_padding_packet) return;
  // A budget of 2000 gives a packet of 1200 bytes and leaves 722; a second one of 722 bytes ends
  // the loop, if the hook keeps the sizes.
  while (budget > 0) {
    PacedPacket packet{.bytes = Bytes(static_cast<size_t>(std::min(budget, kMaxPaddingBytes))),
                       .media_type = MediaType::kAudioRtx};
    // A packet without a destination port is not sent.
    if (hooks_.get_padding_packet(packet) && packet.destination.port() != 0) transmit(packet);
    // Charged even when the hook declines, which guarantees that the loop ends. The size is read
    // after the hook, which can have changed it.
    budget -= kPaddingOverheadBytes + std::ssize(packet.bytes);
  }
}

void PacedSender::transmit(PacedPacket& packet) {
  // Held through the hook and the socket call, so packets leave one at a time and the socket
  // cannot be swapped in between.
  std::lock_guard send_lock(send_mutex_);
  if (hooks_.pre_send_hook) hooks_.pre_send_hook(packet);
  if (socket_) socket_(packet.destination, packet.bytes);

  // Taken only now, so inserting packets does not have to wait for the socket. The bytes are
  // charged even when no socket is set.
  std::lock_guard lock(mutex_);
  // Audio leaves at its own pace and the media budget does not slow it down. Repair is charged
  // like video, and padding only fills what everything else leaves of the bitrate: otherwise both
  // would come on top of the rate on a link that is already full.
  if (packet.media_type != MediaType::kAudio) media_budget_.use_budget(std::ssize(packet.bytes));
  padding_budget_.use_budget(std::ssize(packet.bytes));
}

void PacedSender::log_call_packet(const PacedPacket& packet) {
  const int64_t waited_ms = now_ms() - packet.enqueue_time_ms;
  if (packet.media_type == MediaType::kNack && waited_ms > kLoggedNackWaitMs) {
    ELOG_DETAIL(kInfo, "nack pkt in queue take %d ms", saturate<int>(waited_ms));
  }
  if (!packet.is_video()) return;
  if (packet.sequence % 500 == 0) {
    ELOG(kInfo, "[simulcast] sending video stream:%s to network",
         get_video_stream_name(static_cast<uint8_t>(peek_call_datagram(packet.bytes).command)));
  }
  if (packet.sequence >= kFirstScreenPackets) return;
  if (packet.media_type == MediaType::kKeyVideo) {
    // Each early key-frame packet overwrites the time, so what gets logged is that of the latest
    // one.
    first_key_frame_ms_ = now_ms();
  } else if (first_key_frame_ms_) {
    ELOG_DETAIL(kDebug, "first screen time:%u", static_cast<uint32_t>(*first_key_frame_ms_));
  }
}

void PacedSender::apply_rates(uint32_t min_pacing_kbps) {
  // The cap wins over the minimum. At a bitrate of 500 with the pacing factor, a minimum of 2500
  // and a cap of 1500, media gets min(max(2000, 2500), 1500) = 1500 and padding min(500, 1500) =
  // 500.
  const uint32_t pacing_kbps = std::max(unbounded_pacing_kbps(), min_pacing_kbps);
  media_budget_.set_target_rate_kbps(std::min(pacing_kbps, max_padding_kbps_));
  padding_budget_.set_target_rate_kbps(std::min(bitrate_kbps_, max_padding_kbps_));
}

uint32_t PacedSender::unbounded_pacing_kbps() const {
  // kPacingFactor is 64 bits wide, so the product cannot wrap before saturate narrows it.
  return options_.no_pacing_factor ? bitrate_kbps_
                                   : saturate<uint32_t>(bitrate_kbps_ * kPacingFactor);
}

}  // namespace plax
