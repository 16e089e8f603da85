/*
 * Joins build a member and put it in the table, replacing any record under the same uid, and
 * departures take it out before its traces are cleared elsewhere. Logout notices and the online
 * check are the two ways out, and both finish in after_member_left. The channel state links the
 * directions: the first member moves it from logged in to connected and starts the online check,
 * and an empty table moves it back, so that the next join can do the same again. In a meeting the
 * lowest member version is worked out anew on joins and departures, because our own media formats
 * follow it.
 */
#include "engine/session/member_roster.h"

#include <algorithm>
#include <utility>

#include "base/clock.h"
#include "base/engine_log.h"
#include "base/json.h"
#include "engine/protocol/peer_messages.h"
#include "engine/protocol/relay_messages.h"
#include "engine/session/key_frame_every_second.h"

namespace plax {
namespace {

// From this version on a two-party peer can ask for lost packets.
constexpr uint8_t kFirstArqVersion = 41;

}  // namespace

MemberRoster::MemberRoster(const SessionServices& services, Links links)
    : context_(services.context),
      workers_(services.workers),
      links_(std::move(links)),
      online_check_(services.context.loop) {
  // Both registrations hand over this object's pointer, so the roster has to outlive the dispatch
  // of these commands.
  services.commands.add(Command::kLogout, Senders::kRelay | Senders::kLocal, this,
                        &MemberRoster::handle_client_logout);
  services.commands.add(Command::kAppNotify, Senders::kRelay | Senders::kLocal, this,
                        &MemberRoster::handle_client_info);
}

// Type and key change under one lock, so a join on the session thread cannot pair a new type with
// an old key. Members that exist already keep the ciphers they were made with.
void MemberRoster::set_ciphers(uint32_t type, std::string key) {
  const std::lock_guard lock(cipher_mutex_);
  cipher_type_ = type;
  cipher_key_ = std::move(key);
}

bool MemberRoster::add_member(uint64_t uid, uint8_t version, bool rejoin) {
  // A known uid passes even at the limit, since its record is replaced and the table does not
  // grow: with 1024 members a rejoin goes through, while a 1025th id is refused.
  if (links_.members.size() >= kMaxMembersPerMeeting && !links_.members.find(uid)) {
    if (const auto refused = refused_members_.refuse(now_ms())) {
      ELOG(kWarning,
           "[VOIP]Client ID = %" PRIu64 " refused: the call keeps %zu members, %" PRIu64
           " joins refused since the last line",
           uid, kMaxMembersPerMeeting, *refused);
    }
    return false;
  }
  make_member(uid, version);
  ELOG(kInfo, "[VOIP] people join wrap, client_id %" PRIu64, uid);
  call_if_set(context_.callbacks.on_people_join, uid,
              PeopleJoinInfo{version, rejoin, context_.strategy().adaptive_fec});
  links_.signalling.OnUserJoin(uid, false);
  links_.jitter_buffers.reset_buffer(uid);
  return true;
}

void MemberRoster::on_client_join(uint64_t uid, uint8_t version) {
  if (!links_.members.find(uid)) {
    if (!add_member(uid, version, false)) return;
    context_.report_initial_net_state(uid);
    ELOG(kInfo, "[VOIP]Client ID = %" PRIu64 " Join now, version = %d", uid, version);
  }
  if (links_.members.empty()) return;
  ChannelState logged_in = ChannelState::kLoggedIn;
  // The exchange succeeds only from the logged-in state, so the timer and the first-member
  // callback start once per connection, however many members follow. It is tried for known members
  // too, which lets one that entered through add_member directly connect the call here.
  if (context_.turn_channel_state.compare_exchange_strong(logged_in, ChannelState::kConnected)) {
    start_online_check();
    call_if_set(links_.on_first_member);
  }
}

void MemberRoster::make_member(uint64_t uid, uint8_t version) {
  call_if_set(links_.on_member_version, version);
  auto audio = std::make_shared<AudioTransmission>(4, 5, TransmissionMode::kMediaSession,
                                                   context_.config.no_arq);
  MediaCiphers ciphers;
  {
    const std::lock_guard lock(cipher_mutex_);
    ciphers = MediaCiphers::make(cipher_type_, cipher_key_);
  }
  auto member = std::make_shared<Member>(uid, version, std::move(audio), std::move(ciphers));
  // This has to come before the lines below: it settles whether retransmission is usable and which
  // FEC versions the sender uses, and the new audio transmission is set up from both.
  apply_version(version);
  const bool arq = links_.qos.conditions().arq_usable;
  member->audio->enable(arq && !context_.config.no_arq);
  member->audio->set_fec_version(links_.sender.audio_fec_version());
  if (!context_.config.no_arq) {
    // What retransmission adds to the member's audio delay goes to its audio buffer, and a packet
    // that has been played past is no longer asked for.
    const SessionCallbacks& engine = context_.callbacks;
    // The callbacks capture a reference into the session context and not the roster, so the
    // context must outlive the member's audio transmission.
    member->audio->configure_arq_estimator(
        uid, std::make_shared<ArqJitterEstimator>(ArqJitterEstimator::Mode::kAudio),
        [&engine](uint64_t peer, int64_t delay_ms) {
          call_if_set(engine.set_audio_extra_delay, peer, delay_ms);
        });
    if (engine.last_decoded_audio_sequence) {
      member->audio->set_nack_callback([&engine](uint64_t peer) {
        // A negative sequence becomes 0 before the cast; unclamped, -1 would turn into the largest
        // 64-bit number and every packet would look played already.
        return static_cast<uint64_t>(
            std::max<int64_t>(engine.last_decoded_audio_sequence(peer), 0));
      });
    }
  }
  links_.receiver.wire_audio(*member);
  // A member that comes back is a new member: what it had under way is gone, and its numbers
  // start again.
  context_.net_monitor.reset_member(uid);
  // The member enters the table only after its audio is wired, so whoever finds it there gets a
  // complete audio path. The next two calls need it in the table: one looks it up by uid, the
  // other passes on a size that includes it.
  links_.members.put(std::move(member));
  add_video_streams(uid);
  links_.qos.on_member_joined(static_cast<int32_t>(links_.members.size()));
}

// The oldest protocol among the members decides which formats our own media may use.
void MemberRoster::apply_version(uint8_t version) {
  QosEncapLayer& qos = links_.qos;
  qos.set_peer_version(version);
  const bool meeting = context_.config.meeting;
  if (meeting) {
    // The newcomer is not in the table yet, so its version is compared separately: with a lowest
    // version of 45 in the table, a newcomer at 40 brings the minimum to 40.
    qos.set_meeting_min_version(std::min(links_.members.lowest_version(), version));
  }
  // The member's version counts only in a two-party call, where 40 leaves retransmission off and
  // 41 allows it. In a meeting the strategy and the server's mode decide alone.
  const bool arq = context_.strategy().retransmission && context_.server_arq_mode != 0 &&
                   (meeting || version >= kFirstArqVersion);
  qos.set_arq_usable(arq);
  links_.sender.enable_retransmission(arq);
  links_.sender.update_fec_versions();
}

void MemberRoster::add_video_streams(uint64_t uid) {
  const auto member = links_.members.find(uid);
  if (!member) return;
  const bool arq = links_.qos.conditions().arq_usable && !context_.config.no_arq;
  // In a meeting everybody's media suits the oldest member.
  const uint16_t version = context_.config.meeting ? links_.qos.conditions().meeting_min_version
                                                   : member->version.load();
  // All the member's video streams share one estimate of what retransmission adds to their delay.
  std::shared_ptr<ArqJitterEstimator> estimator;
  // With retransmission configured off the estimator stays null, and the loop below then only
  // disables each transmission and skips its delay callback.
  if (!context_.config.no_arq) {
    estimator = std::make_shared<ArqJitterEstimator>(ArqJitterEstimator::Mode::kVideo);
  }
  const std::vector<uint32_t> published = links_.streams.published(uid);
  // Such a member cannot ask for the key frames that it needs to start, on joining or publishing.
  if (member->version < KeyFrameEverySecond::kFirstVersionAskingForKeyFrames) {
    for (const uint32_t ssrc : published) {
      ELOG(kInfo,
           "[VOIP] call video_force_I_frame_callback because of join a new user with old "
           "version");
      call_if_set(context_.callbacks.video_force_I_frame_callback, 1u, ssrc_to_stream_index(ssrc));
    }
  }
  for (const uint32_t ssrc : published) {
    member->add_video_stream(ssrc, [&](uint32_t stream) {
      VideoStreamTransmissions made =
          links_.receiver.make_video_stream(uid, stream, fec_version_for(version));
      for (VideoTransmission* transmission : {made.regular.get(), made.key.get()}) {
        transmission->enable(arq);
        if (!estimator) continue;
        transmission->configure_arq_estimator(
            uid, estimator, [this](uint64_t peer, int64_t delay_ms) {
              links_.jitter_buffers.set_arq_jitter_delay(peer, delay_ms);
            });
      }
      return made;
    });
  }
  member->drop_unpublished_video_streams(published);
}

void MemberRoster::enable_video_jitter_buffer(uint64_t uid, bool enable) {
  ELOG(kInfo, "[VOIP] enable video jitterbuffer, client_id %" PRIu64 ", enable %d", uid, enable);
  if (const auto buffer = links_.jitter_buffers.find(uid)) buffer->enable(enable);
}

// The caller has already taken the member out of the table and holds a pointer that keeps it alive
// here. The application hears of the departure last, after the other records of the uid are gone.
void MemberRoster::leave(const Member& member, LeaveType type) {
  const uint64_t uid = member.uid;
  ELOG(kInfo, "[VOIP] people leave wrap, client_id %" PRIu64 ", type %d", uid,
       static_cast<int>(type));
  const FrameDelayTracker& delay = member.frame_delay;
  if (delay.frames() > 0) {
    ELOG(kInfo,
         "[VOIP]frame delay of %" PRIu64 " from %" PRId64 " to %" PRId64 " ms over %d frames", uid,
         delay.min_ms(), delay.max_ms(), delay.frames());
  }
  workers_.detach_user(uid);
  context_.net_monitor.forget_member(uid);
  links_.signalling.CheckUserRecorder(uid);
  links_.jitter_buffers.remove(uid);
  links_.streams.forget(uid);
  call_if_set(context_.callbacks.on_people_leave, uid, type);
}

void MemberRoster::start_online_check() {
  const bool short_period = context_.config.meeting && !context_.bypass_live;
  const int period_ms =
      short_period ? context_.timing.meeting_online_check_ms : context_.timing.online_check_ms;
  ELOG(kInfo, "[VOIP]start online check timer");
  online_check_.start(period_ms, [this] { check_online_timeout(); });
}

// Each check clears the counts, so a member goes after between one and two periods of silence.
// With a 10 s period, one last heard at 1 s passes the check at 10 s and is dropped at 20 s, after
// 19 s.
void MemberRoster::check_online_timeout() {
  for (const auto& member : links_.members.take_silent()) {
    leave(*member, LeaveType::kTimeout);
    ELOG(kInfo, "[VOIP]Client ID = %" PRIu64 " Leave now, type: timeout", member->uid);
  }
  after_member_left();
}

void MemberRoster::after_member_left() {
  if (context_.config.meeting) {
    // The minimum can rise here: when a member at 38 leaves others at 45, newer formats become
    // possible again. Retransmission is not decided anew, as a meeting's rule for it ignores
    // versions.
    links_.qos.set_meeting_min_version(links_.members.lowest_version());
    links_.sender.update_fec_versions();
  }
  if (links_.members.empty()) context_.turn_channel_state = ChannelState::kLoggedIn;
}

void MemberRoster::handle_client_logout(const RecvPacket& packet) {
  if (context_.turn_channel_state != ChannelState::kConnected) return;
  const uint64_t uid = packet.header.src_id;
  // The pointer from find keeps the member usable after its removal. A repeated logout finds
  // nothing and reports no second departure.
  if (const auto member = links_.members.find(uid); member && links_.members.remove(uid)) {
    // What it sent before is not waited for any more.
    context_.net_monitor.clear_received(uid);
    leave(*member, LeaveType::kLogout);
    ELOG(kInfo, "[VOIP]client ID = %" PRIu64 " logout", uid);
  }
  after_member_left();
}

// A member's notice for us, such as its jitter buffer's request for a key frame.
void MemberRoster::handle_client_info(const RecvPacket& packet) {
  const uint64_t uid = packet.header.src_id;
  // Notices under our own client id are handled even before the call is connected; those of others
  // have to wait for the connection.
  if (uid != context_.config.client_id && context_.turn_channel_state != ChannelState::kConnected) {
    return;
  }
  const auto notice = packet.parse<AppNotifyData>();
  if (!notice) return;
  const auto member = links_.members.find(uid);
  // Any notice that parses counts as a sign of life for the online check, even if its content is
  // ignored below.
  if (member) ++member->echo_count;
  const auto object = json::parse_object(notice->data);
  // Only a "c" of 1 goes on; a missing or unconvertible one reads as 0 and ends here.
  if (!object || json::convert<int>(json::member(*object, "c")).value_or(0) != 1) return;
  VideoSimulcastRes layer = VideoSimulcastRes::kHigh;
  const Json::Value& ssrc = json::member(json::member(*object, "v"), "ssrc");
  // Without a usable ssrc the request applies to the high layer, the default set above.
  if (!ssrc.empty()) {
    if (const auto value = json::convert<uint32_t>(ssrc)) layer = ssrc_to_stream_index(*value);
  }
  if (links_.qos.on_key_frame_asked(layer).make) {
    call_if_set(context_.callbacks.video_force_I_frame_callback, 1u, layer);
  }
}

void MemberRoster::stop() {
  online_check_.stop();
}

}  // namespace plax
