/*
 * Joins a session and an audio client into one call and passes operations on to whichever of the
 * two serves them. Init claims the process-wide right, then start opens the log, builds the audio
 * client, wires the callbacks and starts the session. Teardown undoes this and serves the
 * destructor, a repeated Init and a failed start alike. Captured audio goes through the audio
 * client to the session, and received audio is pulled back out of the audio client. Both pointers
 * are null before Init and after a failed start, so operations that use them test for that first.
 */
#include "engine/facade/vo_media_engine_impl.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "base/engine_log.h"
#include "engine/audio/qal_voip_client.h"
#include "engine/facade/engine_events.h"
#include "engine/facade/sink_log_gate.h"
#include "engine/protocol/session_config.h"
#include "engine/session/session_plax.h"

namespace qal {
namespace {

using plax::EngineLogger;

// Where the engine log goes when the configuration names no file.
constexpr const char* kDefaultLogName = "plax_engine";

// Leaves the sink unset. open_log adds one when records are to be forwarded, and Teardown uses
// these plain settings to take it out again.
EngineLogger::Config log_file_settings(const VoMediaEngineConfig& config) {
  return {.level = config.log_level,
          .directory = config.log_dir,
          .name = config.log_name.empty() ? kDefaultLogName : config.log_name,
          .head_flags = EngineLogger::kDateTimeMs};
}

plax::StuckThresholds stuck_thresholds(const VoMediaEngineConfig& config) {
  return {.audio_stuck_20ms_thd = static_cast<int>(config.audio_stuck_20ms_thd),
          .audio_stuck_60ms_thd = static_cast<int>(config.audio_stuck_60ms_thd)};
}

}  // namespace

VoMediaEngineImpl::VoMediaEngineImpl(VoMediaEngineSink* sink) : sink_(sink) {}

VoMediaEngineImpl::~VoMediaEngineImpl() {
  Teardown();
}

int VoMediaEngineImpl::Init(const VoMediaEngineConfig& config, plax::SessionCallbacks upcalls) {
  // Has to come before config_ is overwritten, because Teardown reopens the log with the settings
  // of the run that is ending. It also gives back a claim this engine still holds, so a second
  // Init does not refuse itself.
  Teardown();
  config_ = config;
  // Nothing of this engine may touch the process's engine log or session until it holds the claim.
  if (!claim_.acquire()) {
    ELOG(kError, "[QAL]another media engine is running");
    return kEngineAlreadyRunning;
  }
  try {
    // A false start is cleaned up inside start, while an exception from any step lands in the
    // handler and reaches the Teardown below. Either way the engine ends up empty and the claim is
    // free.
    return start(std::move(upcalls));
  } catch (const std::exception& error) {
    ELOG_SINK(kError, "[QAL]turn server exit, and error = %s", error.what());
  }
  Teardown();
  return kEngineStartFailed;
}

int VoMediaEngineImpl::start(plax::SessionCallbacks upcalls) {
  open_log();
  // The audio client comes first, since the session's callbacks lean on it from the start.
  audio_ = std::make_unique<plax::QALVoipClient>(
      config_.meeting, static_cast<plax::JitterType>(config_.audio_jitter_type),
      stuck_thresholds(config_));
  // With media off the session withholds what it receives, and our own audio is not sent.
  audio_->SetSendMute(config_.media_off);
  // The lambda copies the sink pointer rather than capturing this, so it depends on the sink's
  // lifetime alone.
  if (sink_) {
    audio_->sender().SetEncodedFrameCallback([sink = sink_](int frame_ms, size_t encoded_bytes) {
      sink->onAudioEncodedCallback(frame_ms, static_cast<int>(encoded_bytes));
    });
  }
  plax::SessionCallbacks callbacks = plax::route_engine_events(std::move(upcalls), *audio_, sink_,
                                                               [this] { logout_done_.release(); });

  // Stored in session_ before it is started, so that Teardown can stop and free it when the start
  // fails or throws.
  session_ = std::make_unique<plax::Session_PLAX>();
  if (!session_->start_session(plax::make_session_config(config_), std::move(callbacks))) {
    ELOG_SINK(kError, "[QAL]the session could not start");
    Teardown();
    return kEngineStartFailed;
  }
  return kEngineOk;
}

void VoMediaEngineImpl::open_log() {
  EngineLogger::Config settings = log_file_settings(config_);
  if (sink_ && config_.forward_log) {
    log_gate_ = std::make_shared<plax::SinkLogGate>(sink_);
    // The logger's function shares ownership of the gate. A record that arrives after Teardown has
    // dropped log_gate_ still finds a live, closed gate, which discards it.
    settings.sink = [gate = log_gate_](unsigned level, const char* file, unsigned line,
                                       const char* format, va_list arguments) {
      gate->forward(level, file, line, format, arguments);
    };
  }
  if (!plax::engine_logger().open(std::move(settings)))
    ELOG_SINK(kWarning, "[QAL]the engine log file cannot be written");
}

// Can be run repeatedly: each step tests for or tolerates something already gone, and the claim
// gives back only what it holds.
void VoMediaEngineImpl::Teardown() {
  // The session goes first because its callbacks hold a reference to the audio client. Freeing
  // audio_ earlier would leave those callbacks pointing at a destroyed object.
  if (session_) session_->stop_session();
  session_.reset();
  audio_.reset();
  // The sink may be gone once this returns, so the log must not lead to it any more; a later
  // engine may install its own only after the claim is given back.
  if (log_gate_) {
    // Closing waits for records that other threads are handing to the sink. Reopening with plain
    // settings then takes the gate out of the logger, and this must happen while the claim is
    // held, or it could replace the log of the next engine.
    log_gate_->close();
    plax::engine_logger().open(log_file_settings(config_));
    log_gate_.reset();
  }
  claim_.release();
}

bool VoMediaEngineImpl::WaitLogoutDone(std::chrono::milliseconds limit) {
  return logout_done_.wait(limit);
}

plax::Session_PLAX* VoMediaEngineImpl::GetSessionHandle() {
  return session_.get();
}

int VoMediaEngineImpl::Login() {
  if (session_) {
    ELOG(kInfo, "[VOIP]login");
    session_->login();
  }
  return kEngineOk;
}

int VoMediaEngineImpl::Logout(uint32_t freeze, uint32_t gap, uint32_t timeout) {
  if (session_) {
    ELOG(kInfo, "[VOIP]logout");
    // Armed before the request, since the session may finish on its own thread at once. Armed
    // afterwards, it could wipe out that release and leave WaitLogoutDone to run into its limit.
    logout_done_.arm();
    session_->logout({.freeze = freeze, .gap = gap, .timeout = timeout});
  }
  return kEngineOk;
}

int VoMediaEngineImpl::Relogin(uint32_t) {
  if (session_) {
    ELOG(kInfo, "[VOIP]relogin");
    session_->relogin();
  }
  return kEngineOk;
}

// The type decides what record must point to: an AudioRecvStatInfo for kStatAudio, a
// VideoRecvStatInfo for kStatVideo. The size argument is not consulted. A null record skips the
// copy but still returns the status, and an unknown type succeeds without writing anything.
int VoMediaEngineImpl::GetStatInfo(int type, uint64_t uid, void* record, uint32_t) {
  switch (type) {
    case kStatAudio: {
      if (!audio_) return kEngineNotStarted;
      const std::optional<plax::AudioRecvStatInfo> stats = audio_->GetAudioStatInfo(uid);
      if (!stats) return kEngineNotStarted;
      if (record) *static_cast<plax::AudioRecvStatInfo*>(record) = *stats;
      return kEngineOk;
    }
    case kStatVideo: {
      if (!session_) return kEngineNotStarted;
      const plax::VideoRecvStatInfo stats = session_->get_video_recv_stat(uid);
      if (record) *static_cast<plax::VideoRecvStatInfo*>(record) = stats;
      return kEngineOk;
    }
    default:
      return kEngineOk;
  }
}

int VoMediaEngineImpl::GetAudioRecData(uint64_t uid, plax::AudioFrameInfo* info,
                                       std::span<int16_t> buffer, int* length_ms, bool play) {
  if (buffer.empty() || !info || !length_ms) return kEngineNoBuffer;
  // A caller that sets skip_pull gets success with its buffer and length untouched, even when
  // there is no audio client.
  if (info->skip_pull != 0) return kEngineOk;
  if (!audio_) return kEngineNotStarted;
  if (!audio_->GetAudioRecData(uid, buffer, *length_ms, *info, play)) return kEngineNotStarted;
  info->length_ms = static_cast<uint32_t>(*length_ms);
  return kEngineOk;
}

int VoMediaEngineImpl::SendAudioData(const plax::AudioFrameInfo& frame,
                                     std::span<const int16_t> pcm) {
  if (!session_ || !audio_) return kEngineCannotSend;
  // The caller's frame is const, so the channel count is set to 1 on a copy. The encoder's packets
  // come back through the lambda, which hands them to the session.
  plax::AudioFrameInfo mono = frame;
  mono.channels = 1;
  plax::Session_PLAX& session = *session_;
  audio_->PushAudioFrame(mono, pcm,
                         [&session](plax::ByteView packet) { session.send_audio_packet(packet); });
  return kEngineOk;
}

// Lenient by design of its returns: a missing audio client, a null value and an unknown type all
// yield kEngineOk and change nothing. The value is read as a single int32_t, whatever size was
// passed.
int VoMediaEngineImpl::SetAudioParam(int type, const int32_t* value, uint32_t) {
  if (!audio_ || !value) return kEngineOk;
  plax::QALVoipAudioSender& sender = audio_->sender();
  switch (type) {
    case kAudioCodecType:
      sender.OnSetAudioCodecType(static_cast<plax::AudioCodecType>(*value));
      break;
    case kAudioQualityMode:
      sender.OnSetAudioQualityMode(static_cast<plax::AudioQualityMode>(*value));
      break;
    case kAudioBitrate:
      sender.OnSetAudioBitrateMode(*value);
      break;
    case kAudioEncodeLength:
      sender.OnSetAudioEncodeLength(*value);
      break;
    default:
      break;
  }
  return kEngineOk;
}

int VoMediaEngineImpl::Reserved(uint32_t, uint32_t) {
  return kEngineOk;
}

// Dropped silently when the session cannot act yet; the request is not kept for later, and the
// void return tells the caller nothing.
void VoMediaEngineImpl::PublishVideo(const plax::PerLayer<VoVideoProfile>& layers) {
  if (session_ && session_->can_act()) session_->set_video_simulcast(layers);
}

void VoMediaEngineImpl::UnpublishVideo() {
  if (session_) session_->unpublish_video();
}

int VoMediaEngineImpl::SubscribeVideo(uint64_t uid, plax::VideoSimulcastRes layer) {
  if (session_) session_->subscribe_video(uid, layer);
  return kEngineOk;
}

int VoMediaEngineImpl::UnsubscribeVideo(uint64_t uid) {
  if (session_) session_->unsubscribe_video(uid);
  return kEngineOk;
}

int VoMediaEngineImpl::SubscribeAudio() {
  if (session_ && session_->can_act()) session_->subscribe_audio();
  return kEngineOk;
}

int VoMediaEngineImpl::UnsubscribeAudio() {
  if (session_ && session_->can_act()) session_->unsubscribe_audio();
  return kEngineOk;
}

void VoMediaEngineImpl::SetEncryption(int type, const std::string& key) {
  // A negative type is raised to 0 first, since casting -1 directly would give 4294967295.
  if (session_) session_->set_encrypt(static_cast<uint32_t>(std::max(type, 0)), key);
}

}  // namespace qal
