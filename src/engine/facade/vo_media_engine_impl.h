// The media engine: one call's session and audio client, driven through qal::VoMediaEngine, with
// what they report routed to the sink. A process runs one engine at a time.
//
// The operations may come from any thread; Init and destruction must not overlap with any of them,
// nor come from a callback.
#pragma once

#include <plax/engine.hpp>

#include <chrono>
#include <memory>

#include "engine/facade/engine_claim.h"
#include "engine/facade/logout_latch.h"
#include "engine/session/session_callbacks.h"

namespace plax {
class QALVoipClient;
class Session_PLAX;
class SinkLogGate;
}  // namespace plax

namespace qal {

class VoMediaEngineImpl final : public VoMediaEngine {
 public:
  // The sink may be null, and must outlive the engine.
  explicit VoMediaEngineImpl(VoMediaEngineSink* sink);
  ~VoMediaEngineImpl() override;

  // Starts the session, which waits for Login. `upcalls` are the events that the owner of the
  // engine takes itself; the engine fills in the rest. 0, kEngineStartFailed (the engine is left
  // empty) or kEngineAlreadyRunning (another engine runs, and nothing was started).
  int Init(const VoMediaEngineConfig& config, plax::SessionCallbacks upcalls = {});
  // Whether the session finished the last Logout within `limit`.
  bool WaitLogoutDone(std::chrono::milliseconds limit);

  plax::Session_PLAX* GetSessionHandle() override;
  int Login() override;
  int Logout(uint32_t freeze, uint32_t gap, uint32_t timeout) override;
  int Relogin(uint32_t reason) override;
  int GetStatInfo(int type, uint64_t uid, void* record, uint32_t record_size) override;
  int GetAudioRecData(uint64_t uid, plax::AudioFrameInfo* info, std::span<int16_t> buffer,
                      int* length_ms, bool play) override;
  int SendAudioData(const plax::AudioFrameInfo& frame, std::span<const int16_t> pcm) override;
  int SetAudioParam(int type, const int32_t* value, uint32_t value_size) override;
  int Reserved(uint32_t, uint32_t) override;
  void PublishVideo(const plax::PerLayer<VoVideoProfile>& layers) override;
  void UnpublishVideo() override;
  int SubscribeVideo(uint64_t uid, plax::VideoSimulcastRes layer) override;
  int UnsubscribeVideo(uint64_t uid) override;
  int SubscribeAudio() override;
  int UnsubscribeAudio() override;
  void SetEncryption(int type, const std::string& key) override;

 private:
  int start(plax::SessionCallbacks upcalls);
  void open_log();
  // Stops the session, then frees it and the audio client, and gives up the log and the claim.
  void Teardown();

  VoMediaEngineSink* const sink_;
  VoMediaEngineConfig config_;
  plax::EngineClaim claim_;
  std::unique_ptr<plax::QALVoipClient> audio_;
  std::unique_ptr<plax::Session_PLAX> session_;
  // Set while this engine's sink takes the engine log.
  std::shared_ptr<plax::SinkLogGate> log_gate_;
  plax::LogoutLatch logout_done_;
};

}  // namespace qal
