// The audio of one remote member: checks each packet, keeps a jitter buffer that suits the stream,
// and hands out PCM in whatever lengths the playout asks for.
//
// Thread-safe. One lock guards all state; the observer is called without it.
#pragma once

#include <memory>
#include <mutex>

#include "engine/audio/jitter_base.h"
#include "engine/audio/stuck_meter.h"
#include "engine/protocol/audio_head.h"

namespace plax {

class QALVoipAudioReceiver {
 public:
  QALVoipAudioReceiver(uint64_t uid, JitterType jitter_type, StuckThresholds thresholds);
  ~QALVoipAudioReceiver();

  void OnAudioRecv(const IncomingAudio& audio);
  // Only the first observer is kept.
  void SetReceiveCallback(AudioPacketObserver observer);

  // Writes `length_ms` of audio to the start of `buffer`, silence when there is none, and its rate
  // and channel count to `info`. False when the length is not positive or does not fit.
  bool GetAudioRecData(std::span<int16_t> buffer, int length_ms, AudioFrameInfo& info, bool play);

  // Starts a new reporting interval.
  AudioRecvStatInfo GetAudioStatInfo();
  // The member leaves: adds its totals to the call's.
  void OnClear(AudioStreamStatInfo& totals);

  // As in `JitterBase`; nothing, 0 or false until the first audio frame has arrived.
  void SetExtraDelay(uint64_t delay_ms);
  bool SetMinimumDelay(int delay_ms);
  uint64_t GetLastDecodedSequence() const;
  uint64_t GetLastDecodedTimeTag() const;
  bool IsOutputMuted() const;

 private:
  bool is_acceptable(const QALVideoChatAudioHead& head, const IncomingAudio& audio) const;
  void accept(const QALVideoChatAudioHead& head, const IncomingAudio& audio);
  void InitData(const QALVideoChatAudioHead& head);
  // False when the jitter buffer has nothing to give.
  bool GetPcmFromJitter(std::span<int16_t> out, bool play);

  const JitterType jitter_type_;
  mutable std::mutex mutex_;
  JitterConfig config_;
  std::unique_ptr<JitterBase> jitter_;
  Pcm surplus_;  // taken from the jitter buffer, not yet pulled
  std::shared_ptr<const AudioPacketObserver> observer_;
  StuckMeter stuck_meter_;
  uint16_t level_ = 0;
  int pulls_since_packet_ = 0;
  uint32_t packets_received_ = 0;
  uint32_t failed_pulls_ = 0;
};

}  // namespace plax
