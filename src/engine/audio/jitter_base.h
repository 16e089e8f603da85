// The jitter buffer of one remote audio stream, with its decoder. Its rate and channel count are
// fixed; the frame length may change. Not thread-safe: the receiver's lock guards it.
#pragma once

#include "engine/audio/audio_types.h"
#include "media/dsp/pcm.h"

namespace plax {

struct JitterConfig {
  uint64_t uid = 0;  // for the log
  int rate_hz = 48000;
  int channels = 1;
  int frame_ms = 20;
};

class JitterBase {
 public:
  virtual ~JitterBase() = default;

  // `frame_ms` and `time_tag_ms` are from the packet's head. False when the packet was not taken.
  virtual bool PutPacket(const IncomingAudio& audio, int frame_ms, uint32_t time_tag_ms) = 0;
  // Appends the next piece of audio, of a length that suits the buffer; false when there is none.
  // With `mute` the audio is used up all the same, and silence is appended.
  virtual bool GetAudio(bool mute, Pcm& out) = 0;

  virtual AudioRecvStatInfo::Expand GetStats() = 0;
  // Since the previous call.
  virtual AudioRecvStatInfo::Network GetReceiveStats() = 0;

  // The time that a retransmission needs.
  virtual void SetExtraDelay(uint64_t /*delay_ms*/) {}
  virtual bool SetMinimumDelay(int /*delay_ms*/) { return false; }
  // The packet id and the time tag of what was decoded last; 0 when unknown.
  virtual uint64_t GetLastDecodedSequence() const { return 0; }
  virtual uint64_t GetLastDecodedTimeTag() const { return 0; }
  // Whether the last pull was muted.
  virtual bool IsOutputMuted() const { return false; }
};

}  // namespace plax
