// The recordings of a call: an MP4 file for any number of members (uid 0 is the local user) and
// one AAC file of the whole call's sound. Its events reach the call manager on the event thread.
// Thread-safe: the mixing thread pushes audio while the call's thread starts and stops, so the
// recorders are looked up under a lock and fed through shared pointers outside it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/weak_callback.h"
#include "media/dsp/pcm.h"
#include "media/record/mp4_environment.h"
#include "media/record/mp4_maker.h"
#include "sdk/call/call_events.h"

namespace plax {

class MultiAudioRecord;

struct Mp4RecordOptions {
  bool mix_call_audio = false;  // The sound of the whole call, in place of the member's own.
  bool recode = true;
  int width = 0;  // Of a recoded picture; 0 lets the first one decide.
  int height = 0;
};

// Attaches a recorder's frame input to a picture source, and returns what detaches it again.
using FrameTap = std::function<std::function<void()>(Mp4FrameCallback)>;

class CallRecorder : public ubrik::SupportWeakCallback {
 public:
  // `account_of` names a member in the events.
  CallRecorder(const CallEvents& events, std::function<std::string(uint64_t)> account_of,
               Mp4Environment environment = {},
               std::function<std::shared_ptr<MultiAudioRecord>()> make_audio_record = {});
  ~CallRecorder() override;

  // False when one runs already for the uid or the file cannot be made. `key_frame` asks the
  // source for a key frame, which a file of encoded frames must begin with.
  bool StartMp4(uint64_t uid, const std::string& path, const Mp4RecordOptions& options,
                const FrameTap& tap, const std::function<void()>& key_frame);
  // False, and `done` is dropped, when nothing runs for the uid.
  bool StopMp4(uint64_t uid, int code, RecordStopCallback done = {});
  bool IsMp4Recording(uint64_t uid) const;
  void StopAllMp4(int code);

  PLAXRecordCode StartAudio(const std::string& path);
  bool StopAudio(int code, RecordStopCallback done = {});
  bool IsAudioRecording() const;

  // A member's own sound, or the local user's (uid 0). `skip`: silent in the mix.
  void PushRecordAudio(uint64_t uid, PcmView pcm, int rate_hz, bool skip);
  // The mix of the received sound.
  void PushMixedAudio(PcmView pcm, int rate_hz);

 private:
  static constexpr int kLocalSource = 1;
  static constexpr int kReceivedSource = 2;

  const CallEvents& events_;
  const std::function<std::string(uint64_t)> account_of_;
  const Mp4Environment environment_;
  const std::function<std::shared_ptr<MultiAudioRecord>()> make_audio_record_;

  mutable std::mutex mutex_;
  std::map<uint64_t, std::shared_ptr<Mp4v2Maker>> mp4_;
  std::shared_ptr<MultiAudioRecord> audio_;
};

}  // namespace plax
