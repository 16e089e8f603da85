// The session's side of publishing and subscribing: it carries the signalling module's packets to
// and from the relay, and turns the module's results into the stream directory, our own streams,
// the members' streams and jitter buffers, and events for the media engine. The module runs on the
// session's loop, so its callbacks come on the session thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "engine/qos/qos_encap_layer.h"
#include "engine/session/encode_usage.h"
#include "engine/session/media_plane.h"
#include "engine/session/media_receiver.h"
#include "engine/session/media_sender.h"
#include "engine/session/member_roster.h"
#include "engine/session/paused_high_stream.h"
#include "engine/session/published_streams.h"
#include "engine/session/stream_directory.h"
#include "engine/signalling/list_log.h"
#include "engine/signalling/subscribe_module.h"
#include "engine/video/video_jitter_buffer_manager.h"

namespace plax {

class StreamSignalling {
 public:
  struct Links {
    QosEncapLayer& qos;
    StreamDirectory& streams;
    MemberTable& members;
    MediaSender& sender;
    MediaReceiver& receiver;
    MemberRoster& roster;
    PlaxVideoJitterBufferManager& jitter_buffers;
    EncodeUsage& encode_usage;
  };

  // `module` may be made after this, with `callbacks()`: nothing here uses it before `start`.
  StreamSignalling(const SessionServices& services, SubscribeModule& module, Links links);
  SubscribeCallbacks callbacks();

  // The size class of what we publish, for the keep-alives.
  uint16_t resolution_type() const { return resolution_type_; }
  // The latest mean delay of each member's jitter buffer, in ms; the call empties it.
  std::map<uint64_t, uint32_t> take_buffer_delays();
  // The receivers' latest limit on each of our layers, in kbps; 0 is no limit. A layer keeps its
  // limit until the relay names it again.
  std::map<VideoSimulcastRes, uint16_t> downstream_limits() const;

  void publish_video(const PerLayer<qal::VoVideoProfile>& layers);
  // The QoS layer stops our high stream for a weak uplink, or resumes it. Meanwhile the low stream
  // goes to the high stream's receivers in its place. For any thread: the change is made on the
  // session thread, in turn with the lists of wanted streams.
  void on_high_stream_state(uint32_t low_ssrc, uint32_t high_ssrc, bool stopped);
  // Session thread.
  bool high_stream_paused() const { return paused_high_.paused(); }

 private:
  void send_data(ByteView payload, Command command);
  void on_publish_result(const std::map<VideoSimulcastRes, VoVideoProfileWithSSRC>& layers,
                         int code);
  void retire_own_stream(uint32_t ssrc);
  void on_subscribe_result(uint64_t uid, uint32_t ssrc, int code);
  void on_unsubscribe_result(uint64_t uid, uint32_t ssrc, int code);
  // Takes of what a member announces what it may publish.
  void on_remote_publish(uint64_t uid, const std::vector<uint32_t>& announced);
  void on_remote_subscribe(const std::vector<uint32_t>& ssrcs);
  void on_downstream_limits(const std::map<uint32_t, uint16_t>& kbps_by_ssrc);
  void on_remote_unsubscribe();
  void switch_high_stream(uint32_t low_ssrc, uint32_t high_ssrc, bool stopped);
  void on_audio_result(bool subscribe, int code);
  void add_jitter_buffer(uint64_t uid, uint32_t ssrc);

  SessionContext& context_;
  Route& route_;
  SubscribeModule& module_;
  Links links_;
  uint16_t resolution_type_ = 0;
  LocalPublications::Rates rates_;

  std::mutex delays_mutex_;
  std::map<uint64_t, uint32_t> buffer_delays_;
  mutable std::mutex limits_mutex_;
  std::map<VideoSimulcastRes, uint16_t> downstream_limits_;
  // Session thread, as are the wanted streams that it stands in for: each report of them to the
  // call then follows the change that it tells of, and the last names what holds.
  PausedHighStream paused_high_;
  // Session thread: a line for each of our streams that the members subscribe to, and for each
  // limit on them, which the members' lists may name by the hundred many times a second.
  ListLog subscribed_log_;
  ListLog limits_log_;
};

}  // namespace plax
