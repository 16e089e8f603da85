#include "engine/audio/audio_receiver.h"

#include <algorithm>
#include <utility>

#include "base/clock.h"
#include "base/engine_log.h"
#include "engine/audio/pjsip_jitter.h"
#include "engine/audio/webrtc_jitter_raw.h"

namespace plax {
namespace {

using Head = QALVideoChatAudioHead;

// For senders that do not measure it.
constexpr uint16_t kAssumedLevel = 200;
constexpr int kPullsUntilSilent = 21;
constexpr uint32_t kFailuresPerLog = 10;

struct IllegalField {
  const char* name;
  uint32_t value;
};

bool is_one_of(uint32_t value, std::initializer_list<uint32_t> allowed) {
  return std::ranges::find(allowed, value) != allowed.end();
}

std::optional<IllegalField> find_illegal_field(const Head& head) {
  if (!is_one_of(head.frameSizeCode, {audio_frame_code_by_ms(20), audio_frame_code_by_ms(60)}))
    return IllegalField{"framesize", head.frameSizeCode};
  if (!is_one_of(head.frameType, {1, 2, 3})) return IllegalField{"frameType", head.frameType};
  if (const auto codec = static_cast<AudioCodecType>(head.codecType);
      codec < AudioCodecType::kG711 || codec > AudioCodecType::kIlbc)
    return IllegalField{"codecType", head.codecType};
  if (!is_one_of(AacSampleRateFromIndex(head.sampleRate), {8000, 16000, 48000}))
    return IllegalField{"sampleRate", head.sampleRate};
  if (!is_one_of(head.channels, {1, 2})) return IllegalField{"channels, channels", head.channels};
  return std::nullopt;
}

std::optional<Head> read_head(ByteView packet) {
  Head head;
  if (packet.size() < sizeof head.headWord) {
    ELOG(kError, "[QAL]QALVoipAudioReceiver::OnAudioRecv, data.size() = %zu", packet.size());
    return std::nullopt;
  }
  if (PPN::Unpack reader(packet); head.unmarshal(reader) != 0) {
    ELOG(kError,
         "[QAL]QALVoipAudioReceiver::OnAudioRecv, data.size() = %zu, audio_head.size() = %zu",
         packet.size(), head.size());
    return std::nullopt;
  }
  return head;
}

uint16_t level_of(const Head& head) {
  if (head.frameType != Head::kAudioFrame) return 0;
  return head.extFlags & Head::kHasAudioLevel ? head.audioLevel : kAssumedLevel;
}

}  // namespace

QALVoipAudioReceiver::QALVoipAudioReceiver(uint64_t uid, JitterType jitter_type,
                                           StuckThresholds thresholds)
    : jitter_type_(jitter_type), config_{.uid = uid}, stuck_meter_(uid, thresholds) {
  ELOG(kInfo, "[QAL]QALVoipAudioReceiver::QALVoipAudioReceiver, init QALVoipAudioReceiver");
}

QALVoipAudioReceiver::~QALVoipAudioReceiver() {
  ELOG(kInfo, "[QAL]QALVoipAudioReceiver::~QALVoipAudioReceiver, uninit QALVoipAudioReceiver");
}

void QALVoipAudioReceiver::OnAudioRecv(const IncomingAudio& audio) {
  const std::optional<Head> head = read_head(audio.packet);
  std::unique_lock lock(mutex_);
  ++packets_received_;
  if (!head || !is_acceptable(*head, audio)) return;
  accept(*head, audio);

  const AcceptedAudio accepted{config_.uid,     audio.packet_id, audio.packet.size(),
                               head->frameType, head->codecType, head->sampleRate,
                               level_};
  const auto observer = observer_;
  lock.unlock();
  if (observer) (*observer)(accepted);
}

bool QALVoipAudioReceiver::is_acceptable(const Head& head, const IncomingAudio& audio) const {
  if (!jitter_ && head.frameType != Head::kAudioFrame) {
    ELOG(kError, "[QAL]OnAudioRecv, audio_head.frameType = %d", head.frameType);
    return false;
  }
  const auto illegal = find_illegal_field(head);
  if (illegal) {
    ELOG(kError,
         "[QAL]OnAudioRecv, illegal %s:%d, uid:%" PRIu64 ", pkt_id:%u, red:%d, is_retran:%d",
         illegal->name, illegal->value, config_.uid, audio.packet_id, audio.redundant,
         audio.retransmitted);
  }
  return !illegal;
}

void QALVoipAudioReceiver::accept(const Head& head, const IncomingAudio& audio) {
  const auto rate_hz = static_cast<int>(AacSampleRateFromIndex(head.sampleRate));
  config_.frame_ms = static_cast<int>(audio_frame_ms_by_code(head.frameSizeCode));
  if (!jitter_ || rate_hz != config_.rate_hz || head.channels != config_.channels) {
    ELOG(kInfo,
         "[QAL]OnAudioRecv, initdata, init:%d, pkt_sampleRate:%d, pkt_channels:%d, "
         "jb_cfg.sampleRate:%d, jb_cfg.channels:%d",
         jitter_ != nullptr, rate_hz, head.channels, config_.rate_hz, config_.channels);
    config_.rate_hz = rate_hz;
    config_.channels = head.channels;
    InitData(head);
  }
  level_ = level_of(head);
  pulls_since_packet_ = 0;
  if (!jitter_) return;

  jitter_->PutPacket(audio, config_.frame_ms, head.timeTag);
  if (jitter_type_ == JitterType::kWebrtc)
    stuck_meter_.on_packet(level_, config_.frame_ms, jitter_->GetStats().expand_frames, now_ms());
}

void QALVoipAudioReceiver::InitData(const Head& head) {
  surplus_.clear();
  if (jitter_type_ == JitterType::kPjsip) {
    jitter_ = std::make_unique<PjsipJitter>(config_);
  } else if (jitter_type_ == JitterType::kWebrtc) {
    jitter_ = std::make_unique<WebrtcJitterRaw>(config_);
  } else {
    return;
  }
  ELOG(kInfo,
       "[QAL]InitData for %s, input_frame_size:%d, input_sample_rate:%d, audio_frame_size = %d, "
       "audio_sample_rate = %d, client_id:%" PRIu64,
       jitter_type_ == JitterType::kPjsip ? "pjsip" : "webrtc", head.frameSizeCode, head.sampleRate,
       config_.frame_ms, config_.rate_hz, config_.uid);
}

void QALVoipAudioReceiver::SetReceiveCallback(AudioPacketObserver observer) {
  std::lock_guard lock(mutex_);
  if (!observer_ && observer)
    observer_ = std::make_shared<const AudioPacketObserver>(std::move(observer));
}

bool QALVoipAudioReceiver::GetAudioRecData(std::span<int16_t> buffer, int length_ms,
                                           AudioFrameInfo& info, bool play) {
  std::lock_guard lock(mutex_);
  const int64_t samples = int64_t{config_.channels} * config_.rate_hz * length_ms / 1000;
  if (samples <= 0 || samples > std::ssize(buffer)) {
    ELOG(kError, "[QAL]VoipAudioReceiver::GetAudioRecData fail, length_ms = %d", length_ms);
    return false;
  }
  info.sample_rate_hz = config_.rate_hz;
  info.channels = config_.channels;
  buffer = buffer.first(samples);
  if (!jitter_ || !GetPcmFromJitter(buffer, play)) std::ranges::fill(buffer, 0);

  pulls_since_packet_ = std::min(pulls_since_packet_ + 1, kPullsUntilSilent);
  if (pulls_since_packet_ == kPullsUntilSilent) level_ = 0;
  return true;
}

bool QALVoipAudioReceiver::GetPcmFromJitter(std::span<int16_t> out, bool play) {
  while (surplus_.size() < out.size()) {
    if (jitter_->GetAudio(!play, surplus_)) continue;
    if (failed_pulls_ > 0 && failed_pulls_ % kFailuresPerLog == 0)
      ELOG(kError, "[QAL]VoipAudioReceiver::GetPcmFromJitter fail: can not get pcm");
    ++failed_pulls_;
    return false;
  }
  std::copy_n(surplus_.begin(), out.size(), out.begin());
  surplus_.erase(surplus_.begin(), surplus_.begin() + std::ssize(out));
  return true;
}

AudioRecvStatInfo QALVoipAudioReceiver::GetAudioStatInfo() {
  std::lock_guard lock(mutex_);
  AudioRecvStatInfo stats{.audio_level = level_};
  if (jitter_) {
    stats.expand = jitter_->GetStats();
    stats.network = jitter_->GetReceiveStats();
  }
  stats.stuck_ms = stuck_meter_.take_report(stats.expand.expand_frames, now_ms());
  return stats;
}

void QALVoipAudioReceiver::OnClear(AudioStreamStatInfo& totals) {
  ELOG(kInfo, "[QAL]QALVoipAudioReceiver::OnClear");
  std::lock_guard lock(mutex_);
  totals.packets_received += std::exchange(packets_received_, 0);
  const auto expand = jitter_ ? jitter_->GetStats() : AudioRecvStatInfo::Expand{};
  if (expand.expand_percent <= totals.expand.expand_percent) totals.expand = expand;
}

void QALVoipAudioReceiver::SetExtraDelay(uint64_t delay_ms) {
  std::lock_guard lock(mutex_);
  if (jitter_) jitter_->SetExtraDelay(delay_ms);
}

bool QALVoipAudioReceiver::SetMinimumDelay(int delay_ms) {
  std::lock_guard lock(mutex_);
  return jitter_ && jitter_->SetMinimumDelay(delay_ms);
}

uint64_t QALVoipAudioReceiver::GetLastDecodedSequence() const {
  std::lock_guard lock(mutex_);
  return jitter_ ? jitter_->GetLastDecodedSequence() : 0;
}

uint64_t QALVoipAudioReceiver::GetLastDecodedTimeTag() const {
  std::lock_guard lock(mutex_);
  return jitter_ ? jitter_->GetLastDecodedTimeTag() : 0;
}

bool QALVoipAudioReceiver::IsOutputMuted() const {
  std::lock_guard lock(mutex_);
  return jitter_ && jitter_->IsOutputMuted();
}

}  // namespace plax
