/*
 * Passes each call on to the sender or to the receiver of the given uid. Joining and leaving
 * change the map of receivers under the mutex; the other receiver calls hold it only while find
 * copies a shared pointer, and then work without it. A receiver that is removed meanwhile
 * therefore lives until the last such call has returned. Receivers are handed the call's stream
 * statistics when they are cleared.
 */
#include "engine/audio/qal_voip_client.h"

#include "base/engine_log.h"

namespace plax {
namespace {

constexpr uint64_t kEveryone = 0;

}  // namespace

QALVoipClient::QALVoipClient(bool multi_receiver, JitterType jitter_type,
                             StuckThresholds thresholds)
    : multi_receiver_(multi_receiver), jitter_type_(jitter_type), thresholds_(thresholds) {
  ELOG(kInfo,
       "[QAL]QALVoipClient::QALVoipClient, statistic config, audio_stuck_20ms_thd:%d, "
       "audio_stuck_60ms_thd:%d",
       thresholds.audio_stuck_20ms_thd, thresholds.audio_stuck_60ms_thd);
}

QALVoipClient::~QALVoipClient() {
  ELOG(kInfo, "[QAL]QALVoipClient::~QALVoipClient");
}

void QALVoipClient::PushAudioFrame(const AudioFrameInfo& info, PcmView pcm,
                                   const AudioPacketSink& sink) {
  // While muted, a frame does not reach the sender at all, rather than being sent as silence.
  if (!send_muted_) sender_.PacketSendBuffer(info, pcm, sink);
}

void QALVoipClient::OnMemberJoin(uint64_t uid) {
  // Built before the lock is taken, so that other members' calls need not wait for it.
  auto receiver = std::make_shared<QALVoipAudioReceiver>(uid, jitter_type_, thresholds_);
  std::lock_guard lock(mutex_);
  if (receivers_.erase(uid) > 0)
    ELOG(kError, "[QAL]QALVoipClient::OnMemberJoin, find a error member! uid = %" PRIu64, uid);
  // This must come before the new receiver is stored, or it would be cleared along with the
  // others.
  if (!multi_receiver_) ReceiverClear(kEveryone);
  receivers_[uid] = std::move(receiver);
  ELOG(kInfo, "[QAL]QALVoipClient::AddReceiver, uid = %" PRIu64, uid);
}

void QALVoipClient::OnMemberLeave(uint64_t uid) {
  std::lock_guard lock(mutex_);
  ReceiverClear(uid);
}

// Uid 0 selects the whole map, so it cannot serve as the uid of a single member. For an unknown
// uid equal_range is empty and nothing happens. OnClear runs with the mutex held and must not call
// back into this client, since a std::mutex cannot be locked twice by one thread.
void QALVoipClient::ReceiverClear(uint64_t uid) {
  ELOG(kInfo, "[QAL]QALVoipClient::ReceiverClear, uid = %" PRIu64, uid);
  const auto [first, last] = uid == kEveryone ? std::pair(receivers_.begin(), receivers_.end())
                                              : receivers_.equal_range(uid);
  for (auto at = first; at != last; ++at) at->second->OnClear(stream_statistics_);
  receivers_.erase(first, last);
}

AudioStreamStatInfo QALVoipClient::stream_statistics() const {
  // The copy needs the lock because ReceiverClear passes the same record to the receivers.
  std::lock_guard lock(mutex_);
  return stream_statistics_;
}

// Returns a reference of the caller's own, so the receiver stays valid after the lock is released
// even if the member leaves.
std::shared_ptr<QALVoipAudioReceiver> QALVoipClient::find(uint64_t uid) const {
  std::lock_guard lock(mutex_);
  const auto found = receivers_.find(uid);
  return found == receivers_.end() ? nullptr : found->second;
}

void QALVoipClient::OnAudioRecv(uint64_t uid, const IncomingAudio& audio) {
  if (const auto receiver = find(uid)) receiver->OnAudioRecv(audio);
}

void QALVoipClient::SetReceiveCallback(uint64_t uid, AudioPacketObserver observer) {
  if (const auto receiver = find(uid)) receiver->SetReceiveCallback(std::move(observer));
}

bool QALVoipClient::GetAudioRecData(uint64_t uid, std::span<int16_t> buffer, int length_ms,
                                    AudioFrameInfo& info, bool play) {
  const auto receiver = find(uid);
  // For an unknown uid `buffer` and `info` are left as they were.
  return receiver && receiver->GetAudioRecData(buffer, length_ms, info, play);
}

std::optional<AudioRecvStatInfo> QALVoipClient::GetAudioStatInfo(uint64_t uid) {
  const auto receiver = find(uid);
  // An empty answer tells an unknown member from one whose statistics are still zero.
  return receiver ? std::optional(receiver->GetAudioStatInfo()) : std::nullopt;
}

void QALVoipClient::SetExtraDelay(uint64_t uid, uint64_t delay_ms) {
  if (const auto receiver = find(uid)) receiver->SetExtraDelay(delay_ms);
}

bool QALVoipClient::SetMinimumDelay(uint64_t uid, int delay_ms) {
  const auto receiver = find(uid);
  return receiver && receiver->SetMinimumDelay(delay_ms);
}

uint64_t QALVoipClient::GetLastDecodedSequence(uint64_t uid) const {
  const auto receiver = find(uid);
  return receiver ? receiver->GetLastDecodedSequence() : 0;
}

uint64_t QALVoipClient::GetLastDecodedTimeTag(uint64_t uid) const {
  const auto receiver = find(uid);
  return receiver ? receiver->GetLastDecodedTimeTag() : 0;
}

bool QALVoipClient::IsOutputMuted(uint64_t uid) const {
  const auto receiver = find(uid);
  return receiver && receiver->IsOutputMuted();
}

}  // namespace plax
