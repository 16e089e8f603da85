/*
 * Builds the callback set through which a session reports to the audio client and the sink.
 * route_engine_events takes the caller's callbacks by value, overlays the audio group, overlays
 * the sink group when there is a sink, and then sets the join, leave and logout events, which need
 * more than one receiver or a fixed order. The lambdas hold plain references and pointers to the
 * audio client and the sink, so both have to stay alive for as long as the session can call back.
 */
#include "engine/facade/engine_events.h"

#include <plax/engine.hpp>

#include <list>
#include <utility>

#include "engine/audio/qal_voip_client.h"

namespace plax {
namespace {

// Sink calls for the events that only the sink hears of.
void route_sink_events(SessionCallbacks& callbacks, qal::VoMediaEngineSink& sink) {
  // This group is installed only when a sink exists, so the lambdas can hold a reference and call
  // it without a null test. Each assignment replaces what the caller had put in that slot.
  callbacks.on_login_result = [&sink](const LoginResInfo& result) { sink.onLoginCallback(result); };
  callbacks.on_relogin_result = [&sink](const LoginResInfo& result) { sink.onSelfReLogin(result); };
  callbacks.on_connect = [&sink](const ConnectInfo& peer) { sink.onConnectCallback(peer); };
  callbacks.on_disconnect = [&sink](DisconnectReason reason) { sink.onDisconnectCallback(reason); };

  callbacks.on_publish_result = [&sink](const PerLayer<qal::VoVideoProfile>& layers, int code) {
    sink.onPublishResultCallback(layers, code);
  };
  callbacks.on_unpublish_result = [&sink](int code) { sink.onUnpublishResultCallback(code); };
  callbacks.on_subscribe_result = [&sink](uint64_t uid, VideoSimulcastRes layer, int code) {
    sink.onSubscribeResultCallback(uid, layer, code);
  };
  callbacks.on_unsubscribe_result = [&sink](uint64_t uid, VideoSimulcastRes layer, int code) {
    sink.onUnsubscribeResultCallback(uid, layer, code);
  };
  callbacks.on_subscribe_audio_result = [&sink](int code) {
    sink.onSubscribeAudioResultCallback(code);
  };
  callbacks.on_unsubscribe_audio_result = [&sink](int code) {
    sink.onUnsubscribeAudioResultCallback(code);
  };
  callbacks.on_remote_publish = [&sink](uint64_t uid,
                                        const std::vector<VideoSimulcastRes>& layers) {
    // The session reports layers in a vector while the sink takes a std::list by value, so the
    // elements are copied over in the same order.
    sink.onRemotePublishCallback(uid, std::list(layers.begin(), layers.end()));
  };
  callbacks.on_remote_unpublish = [&sink](uint64_t uid) { sink.onRemoteUnpublishCallback(uid); };
  callbacks.on_remote_subscribe = [&sink](const std::vector<qal::VoVideoRemoteSubInfo>& layers) {
    sink.onRemoteSubscribeCallback(std::list(layers.begin(), layers.end()));
  };
  callbacks.on_remote_unsubscribe = [&sink] { sink.onRemoteUnsubscribeCallback(); };

  callbacks.on_frame_sent = [&sink](VideoSimulcastRes layer, const qal::VoMSenderDelay& delay,
                                    uint32_t size, uint64_t gap_ms) {
    sink.onFrameSendElapsedTime(layer, delay, size, gap_ms);
  };
  callbacks.on_frame_received = [&sink](uint64_t uid, const qal::VoMReceiverDelay& delay,
                                        uint32_t size, uint64_t gap_ms) {
    sink.onFrameReceiveElapsedTime(uid, delay, size, gap_ms);
  };
}

// Without a sink this yields an empty function, not one that does nothing, so the result has to be
// tested before it is called. With a sink, the fields of an accepted packet are spread into the
// sink's arguments.
AudioPacketObserver packet_observer(qal::VoMediaEngineSink* sink) {
  if (!sink) return {};
  return [sink](const AcceptedAudio& packet) {
    sink->onAudioPacketCallback(
        packet.uid, packet.packet_id, static_cast<uint32_t>(packet.packet_bytes), packet.frame_type,
        static_cast<int>(packet.codec_type), packet.sample_rate_index, packet.level);
  };
}

// The audio of the members, and the rates that congestion control orders for our own.
void route_audio_events(SessionCallbacks& callbacks, QALVoipClient& audio) {
  // Here the packet comes first and the member's id second, while OnAudioRecv takes the id first.
  // The remaining values travel in a struct with named fields, which keeps the two adjacent flags
  // from being swapped.
  callbacks.on_audio_packet = [&audio](ByteView packet, uint64_t uid, uint32_t packet_id,
                                       uint32_t delay_hint, bool retransmitted, bool redundant) {
    audio.OnAudioRecv(uid, {.packet = packet,
                            .packet_id = packet_id,
                            .frame_delay_hint = static_cast<int>(delay_hint),
                            .retransmitted = retransmitted,
                            .redundant = redundant});
  };
  // A negative delay becomes 0 before the cast. Cast directly, -5 would turn into an unsigned
  // value close to 2^64 and ask for an endless delay.
  callbacks.set_audio_extra_delay = [&audio](uint64_t uid, int64_t delay_ms) {
    audio.SetExtraDelay(uid, static_cast<uint64_t>(delay_ms < 0 ? 0 : delay_ms));
  };
  callbacks.last_decoded_audio_sequence = [&audio](uint64_t uid) {
    return static_cast<int64_t>(audio.GetLastDecodedSequence(uid));
  };
  callbacks.last_decoded_audio_time_tag = [&audio](uint64_t uid) {
    return static_cast<int64_t>(audio.GetLastDecodedTimeTag(uid));
  };
  callbacks.set_audio_minimum_delay = [&audio](uint64_t uid, int delay_ms) {
    return audio.SetMinimumDelay(uid, delay_ms);
  };
  callbacks.is_audio_output_muted = [&audio](uint64_t uid) { return audio.IsOutputMuted(uid); };

  // The three rate callbacks below act on our own sender and so carry no member id, unlike the
  // delay and mute callbacks above, which address one member's receiver.
  callbacks.set_audio_packet_length = [&audio](uint32_t length_ms) {
    audio.sender().SetAudioPackLength(static_cast<int>(length_ms));
  };
  callbacks.set_audio_sample_rate = [&audio](uint32_t rate_hz) {
    audio.sender().SetAudioSampleRate(static_cast<int>(rate_hz));
  };
  callbacks.set_audio_bitrate = [&audio](uint32_t kbps) {
    audio.sender().SetAudioBitrate(static_cast<int>(kbps));
  };
  callbacks.on_packet_loss_rate = [&audio](uint32_t percent) {
    audio.sender().OnPacketLossRateChange(percent);
  };
}

}  // namespace

// Slots not assigned here keep what the caller put in them; for the assigned ones the engine's
// function wins. With a null sink, the sink-only slots also stay as the caller left them.
SessionCallbacks route_engine_events(SessionCallbacks callbacks, QALVoipClient& audio,
                                     qal::VoMediaEngineSink* sink,
                                     std::function<void()> on_logout_done) {
  route_audio_events(callbacks, audio);
  if (sink) route_sink_events(callbacks, *sink);

  // A member's receiver is ready before anybody hears of the member.
  callbacks.on_people_join = [&audio, sink](uint64_t uid, const PeopleJoinInfo& member) {
    audio.OnMemberJoin(uid);
    // Set after OnMemberJoin, which introduces the member to the audio client. The observer is set
    // even when there is no sink, in which case it is empty.
    audio.SetReceiveCallback(uid, packet_observer(sink));
    if (sink) sink->onPeopleJoinCallback(uid, member);
  };
  callbacks.on_people_leave = [&audio, sink](uint64_t uid, LeaveType type) {
    // The audio client drops the member first, so by the time the sink hears of the departure the
    // audio side has already been told.
    audio.OnMemberLeave(uid);
    if (sink) sink->onPeopleLeaveCallback(uid, type);
  };
  // The function is moved into the lambda because this is its last use here. It may be empty,
  // hence the test before the call; a missing sink does not keep it from running.
  callbacks.on_logout_done = [sink, done = std::move(on_logout_done)] {
    if (sink) sink->onLogoutCallback();
    if (done) done();
  };
  return callbacks;
}

}  // namespace plax
