/*
 * Keeps one MP4 maker per uid and one audio record, and routes the call's sound to them. Starting
 * registers a recorder in mp4_ or audio_, stopping takes it out again, and the push methods feed
 * whatever is registered at that moment. mutex_ guards only these two members: makers and records
 * are opened, fed and closed outside it through shared pointers. Events are posted with copies of
 * the callbacks, so they can still run after this object has gone.
 */
#include "sdk/call/call_recorder.h"

#include <vector>

#include "base/sdk_log.h"
#include "sdk/call/multi_audio_record.h"

namespace plax {

CallRecorder::CallRecorder(const CallEvents& events,
                           std::function<std::string(uint64_t)> account_of,
                           Mp4Environment environment,
                           std::function<std::shared_ptr<MultiAudioRecord>()> make_audio_record)
    : events_(events),
      account_of_(std::move(account_of)),
      environment_(std::move(environment)),
      make_audio_record_(std::move(make_audio_record)) {}

// Revoking first keeps stops that are already posted from running on an object being destroyed.
// The recordings still open are then closed here, and their close events are posted as usual.
CallRecorder::~CallRecorder() {
  RevokeWeakCallbacks();
  StopAllMp4(PLAX_RECORD_CLOSED);
  StopAudio(PLAX_RECORD_CLOSED);
}

bool CallRecorder::StartMp4(uint64_t uid, const std::string& path, const Mp4RecordOptions& options,
                            const FrameTap& tap, const std::function<void()>& key_frame) {
  {
    // An early refusal only. The lock is released before account_of_ and tap run, so another start
    // for the same uid can get in between, and the emplace below decides.
    std::lock_guard lock(mutex_);
    if (mp4_.contains(uid)) return false;
  }
  const std::string account = account_of_(uid);
  Mp4Callbacks callbacks;
  callbacks.on_log = [uid](Mp4LogType type, const std::string& text) {
    if (type == Mp4LogType::kInfo) log_info("info:{0} uid:{1}", text, uid);
    if (type == Mp4LogType::kError) log_error("info:{0} uid:{1}", text, uid);
  };
  callbacks.on_status = [this, uid, account](const Mp4StatusInfo& info) {
    post_event(events_.on_mp4_start,
               VoipClientMp4StatusInfo{uid, account, info.file, info.time, info.code});
  };
  callbacks.on_close = [this, uid, account](const Mp4StatusInfo& info,
                                            const Mp4ResultCallback& result, const void*) {
    VoipClientMp4StatusInfo status{uid, account, info.file, info.time, info.code};
    // The task owns copies of the status and of both callbacks and needs nothing from the
    // recorder. The stop request is answered before the close event goes out.
    ubrik::PostTask(thread_id::kVideoChat, [result, status, close = events_.on_mp4_close] {
      if (result) result(true, status.code, status.file.c_str(), status.time_ms, nullptr, nullptr);
      if (close) close(status);
    });
  };
  // The recorder calls this from within itself: stop it later, once that call has returned.
  callbacks.on_error = [this, uid](int code) {
    // The weak closure is dropped if the CallRecorder has been destroyed before the task runs.
    ubrik::PostTask(thread_id::kVoipClient,
                    MakeWeakClosure([this, uid, code] { StopMp4(uid, code); }));
  };

  std::shared_ptr<Mp4v2Maker> maker =
      CreateMp4Maker(options.recode ? MP4RecordType::kRawPictures : MP4RecordType::kH264,
                     std::move(callbacks), environment_);
  if (!maker) return false;
  maker->set_mixes_call_audio(options.mix_call_audio);
  maker->SetEncodeSize(options.width, options.height);
  std::function<void()> remover = tap(maker->GetVideoFrameCallback());
  // An empty remover means that the tap did not attach, so there is no picture source to record.
  if (!remover) return false;
  maker->SetFrameTapRemover(std::move(remover));
  {
    std::lock_guard lock(mutex_);
    // The maker is registered before its file is made, so a stop posted by an early error can
    // already find it. A failed CreateFile takes it out again, which lets the uid be started anew.
    if (!mp4_.emplace(uid, maker).second) return false;
  }
  if (!maker->CreateFile(path)) {
    std::lock_guard lock(mutex_);
    mp4_.erase(uid);
    return false;
  }
  // Asked for only once the file exists, so that the key frame arrives when there is a file to
  // begin with it.
  if (!options.recode && key_frame) key_frame();
  return true;
}

// Whoever erases the entry under the lock owns the close, so of two concurrent stops one gets the
// maker and the other returns false. Close then runs without the lock. `done` is also dropped when
// the maker is found but is not open.
bool CallRecorder::StopMp4(uint64_t uid, int code, RecordStopCallback done) {
  std::shared_ptr<Mp4v2Maker> maker;  // Alive until its Close has returned.
  {
    std::lock_guard lock(mutex_);
    const auto found = mp4_.find(uid);
    if (found == mp4_.end()) return false;
    maker = std::move(found->second);
    mp4_.erase(found);
  }
  if (!maker->IsOpen()) return false;
  Mp4ResultCallback result;
  if (done) {
    result = [done](bool, int close_code, const char* file, int64_t duration_ms, const char*,
                    const void*) { done(close_code, file ? file : "", duration_ms); };
  }
  maker->Close(code, nullptr, result);
  return true;
}

bool CallRecorder::IsMp4Recording(uint64_t uid) const {
  std::lock_guard lock(mutex_);
  const auto found = mp4_.find(uid);
  return found != mp4_.end() && found->second->IsOpen();
}

void CallRecorder::StopAllMp4(int code) {
  // StopMp4 takes mutex_ itself and erases from mp4_, so the uids are copied first and stopped
  // after the lock is released.
  std::vector<uint64_t> uids;
  {
    std::lock_guard lock(mutex_);
    for (const auto& entry : mp4_) uids.push_back(entry.first);
  }
  for (const uint64_t uid : uids) StopMp4(uid, code);
}

// The record is made on first use and stays in audio_ when OpenFile fails, so a later attempt uses
// it again. StopAudio removes it, and the next start then makes a new one.
PLAXRecordCode CallRecorder::StartAudio(const std::string& path) {
  std::shared_ptr<MultiAudioRecord> record;
  {
    std::lock_guard lock(mutex_);
    if (!audio_) {
      if (make_audio_record_) {
        audio_ = make_audio_record_();
      } else {
        MultiAudioRecord::Handler handler;
        handler.on_started = [this](const std::string& file, int64_t start_ms) {
          post_event(events_.on_audio_record_start, file, start_ms);
        };
        handler.on_stop_needed = [this](int code) {
          // Posted, so that the record is not stopped from within its own callback.
          ubrik::PostTask(thread_id::kVoipClient,
                          MakeWeakClosure([this, code] { StopAudio(code); }));
        };
        audio_ = std::make_shared<MultiAudioRecord>(std::move(handler));
      }
    }
    record = audio_;
  }
  if (record->IsRecording()) return PLAX_RECORD_ALREADY_RUNNING;
  if (!record->OpenFile(path)) return PLAX_RECORD_CANNOT_CREATE;
  record->Start();
  return PLAX_RECORD_STARTED;
}

bool CallRecorder::StopAudio(int code, RecordStopCallback done) {
  std::shared_ptr<MultiAudioRecord> record;
  {
    std::lock_guard lock(mutex_);
    // Taking the record out under the lock makes a second stop return false, and pushes that come
    // later no longer find it.
    record = std::exchange(audio_, nullptr);
  }
  if (!record) return false;
  const auto result = record->Stop();
  if (!result) return false;
  ubrik::PostTask(
      thread_id::kVideoChat,
      [done = std::move(done), close = events_.on_audio_record_close, code, result = *result] {
        if (done) done(code, result.file, result.duration_ms);
        if (close) close(result.file, result.duration_ms, code);
      });
  return true;
}

bool CallRecorder::IsAudioRecording() const {
  std::lock_guard lock(mutex_);
  return audio_ && audio_->IsRecording();
}

// The recorders are chosen under the lock and fed after it, so a slow push does not hold up a
// start or stop, and the shared pointers keep a recorder alive if it is removed meanwhile. If uid
// 7 has a recorder of the whole call, a push for uid 7 passes it by and a push for uid 0 reaches
// it.
void CallRecorder::PushRecordAudio(uint64_t uid, PcmView pcm, int rate_hz, bool skip) {
  std::vector<std::shared_ptr<Mp4v2Maker>> takers;
  std::shared_ptr<MultiAudioRecord> audio;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [recorded, maker] : mp4_) {
      // A recorder of the whole call takes the local user's sound; the others their member's.
      if (maker->mixes_call_audio() ? uid == 0 : recorded == uid) takers.push_back(maker);
    }
    // Members' sound reaches the audio file through PushMixedAudio, so only the local user's is
    // taken here. Skipped sound is left out, while the MP4 makers receive it together with the
    // flag.
    if (uid == 0 && !skip) audio = audio_;
  }
  for (const auto& maker : takers) maker->PushAudioData(kLocalSource, pcm, rate_hz, skip);
  if (audio && audio->IsRecording()) audio->PushData(kLocalSource, pcm, rate_hz);
}

void CallRecorder::PushMixedAudio(PcmView pcm, int rate_hz) {
  std::vector<std::shared_ptr<Mp4v2Maker>> takers;
  std::shared_ptr<MultiAudioRecord> audio;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [recorded, maker] : mp4_) {
      // Recorders of a member's own sound are passed over, since PushRecordAudio feeds them.
      if (maker->mixes_call_audio() && maker->IsOpen()) takers.push_back(maker);
    }
    audio = audio_;
  }
  for (const auto& maker : takers) maker->PushAudioData(kReceivedSource, pcm, rate_hz, false);
  if (audio && audio->IsRecording()) audio->PushData(kReceivedSource, pcm, rate_hz);
}

}  // namespace plax
