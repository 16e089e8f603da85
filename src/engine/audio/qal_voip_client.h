// The audio of one call: one sender, and a receiver for each remote member.
//
// Thread-safe, with no thread of its own. Observers and the packet sink run on the caller's thread
// with no lock held, so they may call back in. An operation on an unknown uid does nothing and
// answers 0 or false.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "engine/audio/audio_receiver.h"
#include "engine/audio/audio_sender.h"

namespace plax {

class QALVoipClient {
 public:
  // Without `multi_receiver`, a member who joins displaces the one before.
  QALVoipClient(bool multi_receiver, JitterType jitter_type, StuckThresholds thresholds = {});
  ~QALVoipClient();

  // Sending; see `QALVoipAudioSender`, which also takes the encoder's settings.
  QALVoipAudioSender& sender() { return sender_; }
  void SetSendMute(bool mute) { send_muted_ = mute; }
  void PushAudioFrame(const AudioFrameInfo& info, PcmView pcm, const AudioPacketSink& sink);

  // A member who is known already starts afresh.
  void OnMemberJoin(uint64_t uid);
  // Uid 0 removes everyone.
  void OnMemberLeave(uint64_t uid);
  AudioStreamStatInfo stream_statistics() const;

  // Receiving; see `QALVoipAudioReceiver`.
  void OnAudioRecv(uint64_t uid, const IncomingAudio& audio);
  void SetReceiveCallback(uint64_t uid, AudioPacketObserver observer);
  // Members send at most 48 kHz stereo, so 960 samples hold any 10 ms.
  bool GetAudioRecData(uint64_t uid, std::span<int16_t> buffer, int length_ms, AudioFrameInfo& info,
                       bool play);
  std::optional<AudioRecvStatInfo> GetAudioStatInfo(uint64_t uid);

  void SetExtraDelay(uint64_t uid, uint64_t delay_ms);
  bool SetMinimumDelay(uint64_t uid, int delay_ms);
  // The whole 32-bit packet id.
  uint64_t GetLastDecodedSequence(uint64_t uid) const;
  uint64_t GetLastDecodedTimeTag(uint64_t uid) const;
  bool IsOutputMuted(uint64_t uid) const;

 private:
  std::shared_ptr<QALVoipAudioReceiver> find(uint64_t uid) const;
  // Needs the lock.
  void ReceiverClear(uint64_t uid);

  const bool multi_receiver_;
  const JitterType jitter_type_;
  const StuckThresholds thresholds_;
  std::atomic<bool> send_muted_ = false;
  QALVoipAudioSender sender_;

  // Guards the two members below. Receivers are used outside it, through their own reference.
  mutable std::mutex mutex_;
  std::map<uint64_t, std::shared_ptr<QALVoipAudioReceiver>> receivers_;
  AudioStreamStatInfo stream_statistics_;
};

}  // namespace plax
