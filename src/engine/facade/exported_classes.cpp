// The out-of-line members of the exported interfaces. They hold no data, so there is nothing to
// copy; the sink's defaults ignore what they are given.
#include <plax/engine.hpp>

namespace qal {

// Defaulted here instead of in the class body, so code that uses the interface links against these
// definitions and does not generate its own.
VoMediaEngine::VoMediaEngine() = default;
VoMediaEngine::VoMediaEngine(const VoMediaEngine&) = default;
VoMediaEngine& VoMediaEngine::operator=(const VoMediaEngine&) = default;
// The destructor is virtual: VoMediaEngineImpl overrides it, so deleting an engine through this
// interface also runs the implementation's teardown.
VoMediaEngine::~VoMediaEngine() = default;

VoMediaEngineSink::VoMediaEngineSink() = default;
VoMediaEngineSink::VoMediaEngineSink(const VoMediaEngineSink&) = default;
VoMediaEngineSink& VoMediaEngineSink::operator=(const VoMediaEngineSink&) = default;
VoMediaEngineSink::~VoMediaEngineSink() = default;

// With these empty bodies a sink overrides just the reports it wants, and route_engine_events can
// call them without asking whether the sink handles them.
void VoMediaEngineSink::onSelfReLogin(const plax::LoginResInfo&) {}
void VoMediaEngineSink::onPublishResultCallback(const plax::PerLayer<VoVideoProfile>&, int) {}
void VoMediaEngineSink::onUnpublishResultCallback(int) {}
void VoMediaEngineSink::onSubscribeResultCallback(uint64_t, const plax::VideoSimulcastRes&, int) {}
void VoMediaEngineSink::onUnsubscribeResultCallback(uint64_t, const plax::VideoSimulcastRes&, int) {
}
// The list arrives by value, so the caller builds it even when this default discards it. An
// override may keep or change its copy freely.
void VoMediaEngineSink::onRemotePublishCallback(uint64_t, std::list<plax::VideoSimulcastRes>) {}
void VoMediaEngineSink::onRemoteUnpublishCallback(uint64_t) {}
void VoMediaEngineSink::onRemoteSubscribeCallback(std::list<VoVideoRemoteSubInfo>) {}
void VoMediaEngineSink::onRemoteUnsubscribeCallback() {}
void VoMediaEngineSink::onSubscribeAudioResultCallback(int) {}
void VoMediaEngineSink::onUnsubscribeAudioResultCallback(int) {}
void VoMediaEngineSink::onFrameSendElapsedTime(plax::VideoSimulcastRes, VoMSenderDelay, uint32_t,
                                               uint64_t) {}
void VoMediaEngineSink::onFrameReceiveElapsedTime(uint64_t, VoMReceiverDelay, uint32_t, uint64_t) {}

}  // namespace qal
