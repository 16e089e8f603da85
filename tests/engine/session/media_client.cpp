/*
 * Starts a session, logs it in and turns its callbacks into state that a test can wait on. The
 * callbacks append short event strings such as "login 200" and store media by sender, while
 * `await` polls those strings until one has come often enough. One mutex guards the events, media,
 * figures, subscriptions and hold state, and it is let go before calls into the session. Once
 * logged in, the client publishes by itself; a subscription goes out when both the test's wish and
 * the member's publication are known, whichever comes first.
 */
#include "media_client.h"

#include <algorithm>

#include "control_client.h"
#include "engine/protocol/audio_head.h"
#include "engine/protocol/video_frame_head.h"
#include "engine/session/session_media.h"
#include "support/wait.h"

namespace plax::test {

using std::to_string;

MediaClient::MediaClient(uint64_t uid, const std::vector<Net::InetAddress>& relays,
                         MediaOptions options)
    : uid_(uid) {
  SessionConfig config = control_config(uid, relays);
  config.meeting = options.meeting;
  if (options.channel_id != 0) config.channel_id = options.channel_id;
  config.call_mode = options.video ? CallMode::kVideo : CallMode::kAudio;
  config.av_sync = false;
  config.use_bbr = options.bbr;
  config.punching = options.punching;
  config.audio_loopback = config.video_loopback = options.loopback;
  if (options.net_type) config.net_type = *options.net_type;
  config.os_type = options.os_type;
  SessionTiming timing = brisk_timing();
  timing.online_check_ms = timing.meeting_online_check_ms = 2000;
  timing.overuse_check_ms = 200;
  set_engine_started(true);  // As the media engine does.
  session_.start_session(config, callbacks(), timing);
  // The key is set after the session starts and before it logs in.
  if (options.cipher_type != 0) session_.set_encrypt(options.cipher_type, options.cipher_key);
  session_.init_qos_param(session_.set_encode_mode(EncodeMode::kBalanced, options.low_energy));
  session_.login();
}

MediaClient::~MediaClient() {
  // The callbacks capture `this` and use the mutex and the maps, so the session is stopped while
  // all of them still exist.
  session_.stop_session();
}

Bytes MediaClient::audio_packet(uint32_t number, size_t size) {
  const QALVideoChatAudioHead head(1, QALVideoChatAudioHead::kAudioFrame, 1, 8, number, 0, 1);
  PPN::BlockBuffer buffer;
  PPN::Pack pack(buffer);
  head.marshal(pack);
  Bytes packet = to_bytes(buffer.bytes());
  // The filler depends on number and position, modulo 256, so a test can rebuild a packet to
  // compare it: number 3 gives 21, 22, 23 and so on, number 40 starts at 280 - 256 = 24.
  for (size_t i = 0; i < size; ++i) packet.push_back(static_cast<uint8_t>(number * 7 + i));
  return packet;
}

Bytes MediaClient::video_frame(uint32_t number, size_t size, bool key) {
  VideoFrameHead head;
  // Frames are 66 ms apart, so number 3 is stamped 1198. The number is widened first so that the
  // product cannot wrap at 32 bits.
  head.timestamp_ms = 1000 + uint64_t{number} * 66;
  head.width = 320;
  head.height = 180;
  head.frame_type = key ? VideoFrameType::kKey : VideoFrameType::kDelta;
  // A size that leaves no room beyond the head still gets one payload byte, so such a frame is
  // longer than asked for.
  Bytes payload(size > VideoFrameHead::kSize ? size - VideoFrameHead::kSize : 1);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(number + i * 13);
  return head.wrap(payload);
}

SessionCallbacks MediaClient::callbacks() {
  SessionCallbacks callbacks;
  // As the call controller does, after every login and after every relogin of the engine's own.
  const auto publish = [this] {
    session_.subscribe_audio();
    session_.set_video_simulcast(
        {{VideoSimulcastRes::kHigh, {640, 360, 15}}, {VideoSimulcastRes::kLow, {320, 180, 15}}});
  };
  callbacks.on_login_result = [this, publish](const LoginResInfo& info) {
    note("login " + to_string(info.code));
    // Publishes whatever the code is, while a relogin must have succeeded.
    publish();
  };
  callbacks.on_relogin_result = [this, publish](const LoginResInfo& info) {
    note("relogin " + to_string(info.code));
    if (info.code == LoginResInfo::kOk) publish();
  };
  callbacks.on_notify_port = [this](uint16_t port) { notify_port_ = port; };
  // Every frame is reported, some more than once: the first report of each kind is kept, and any
  // whose stages do not add up to its total.
  const auto note_delay = [this](const std::string& event, int64_t total_ms, int64_t first_ms,
                                 int64_t second_ms) {
    // Stages of 5 and 7 ms with a total of 12 give the plain event; with a total of 13, or a
    // negative stage, the event gets "bad " in front, so a test can look for either.
    const bool sound = first_ms >= 0 && second_ms >= 0 && total_ms == first_ms + second_ms;
    note_once(sound ? event : "bad " + event);
  };
  callbacks.on_frame_sent = [note_delay](VideoSimulcastRes layer, const qal::VoMSenderDelay& delay,
                                         uint32_t, uint64_t) {
    note_delay("frame sent " + to_string(static_cast<int>(layer)), delay.total_ms,
               delay.before_pacer_ms, delay.in_pacer_ms);
  };
  callbacks.on_frame_received = [note_delay](uint64_t uid, const qal::VoMReceiverDelay& delay,
                                             uint32_t, uint64_t) {
    note_delay("frame received " + to_string(uid), delay.total_ms, delay.assembly_ms,
               delay.in_jitter_buffer_ms);
  };
  callbacks.video_force_I_frame_callback = [this](uint32_t, VideoSimulcastRes layer) {
    note("key frame " + to_string(static_cast<int>(layer)));
  };
  callbacks.on_people_join = [this](uint64_t uid, const PeopleJoinInfo& info) {
    note((info.rejoin ? "rejoin " : "join ") + to_string(uid));
  };
  callbacks.on_people_leave = [this](uint64_t uid, LeaveType type) {
    note((type == LeaveType::kTimeout ? "timeout " : "leave ") + to_string(uid));
  };
  callbacks.on_publish_result = [this](const auto&, int code) {
    note("published " + to_string(code));
  };
  callbacks.on_subscribe_audio_result = [this](int code) { note("audio " + to_string(code)); };
  callbacks.on_packet_loss_rate = [this](uint32_t percent) {
    note("loss rate " + to_string(percent));
  };
  // Adds no event: a test has to poll the getters, which give the latest figures.
  callbacks.on_netstat_change = [this](uint64_t uid, int16_t, const NetstatInfo& figures) {
    const std::lock_guard lock(mutex_);
    if (uid == uid_) {
      own_net_state_ = figures;
    } else {
      member_net_states_[uid] = figures;
    }
  };
  callbacks.on_remote_publish = [this](uint64_t uid, const std::vector<VideoSimulcastRes>&) {
    note("publishes " + to_string(uid));
    // Recording the publisher and looking up the wish under one lock pairs with `subscribe`, which
    // does the reverse, so neither order of the two loses the subscription. A member that
    // publishes again is subscribed to again.
    std::unique_lock lock(mutex_);
    publishers_.insert(uid);
    const auto wanted = wanted_.find(uid);
    if (wanted == wanted_.end()) return;
    // Copied while locked, as `subscribe` may overwrite the entry afterwards.
    const VideoSimulcastRes layer = wanted->second;
    lock.unlock();
    session_.subscribe_video(uid, layer);
  };
  callbacks.on_subscribe_result = [this](uint64_t uid, VideoSimulcastRes layer, int code) {
    note("subscribed " + to_string(uid) + " " + to_string(static_cast<int>(layer)) + " " +
         to_string(code));
  };
  callbacks.on_unsubscribe_result = [this](uint64_t uid, VideoSimulcastRes layer, int code) {
    note("unsubscribed " + to_string(uid) + " " + to_string(static_cast<int>(layer)) + " " +
         to_string(code));
  };
  callbacks.on_remote_subscribe = [this](const std::vector<qal::VoVideoRemoteSubInfo>& layers) {
    {
      std::unique_lock lock(mutex_);
      if (hold_ == Hold::kArmed) {
        hold_ = Hold::kHeld;
        hold_changed_.notify_all();
        // The wait gives up the mutex, so the test's thread can get in to release it. The
        // condition is needed because the same variable also signals that the hold has begun.
        hold_changed_.wait_for(lock, kPatience, [this] { return hold_ == Hold::kReleased; });
        // Reached after a release and after a timeout alike, so one arming holds one list.
        hold_ = Hold::kNone;
      }
    }
    std::vector<int> numbers;
    for (const auto& layer : layers) {
      note("wanted " + to_string(static_cast<int>(layer.layer)));
      numbers.push_back(static_cast<int>(layer.layer));
    }
    // And the whole list, which replaces the last one.
    std::ranges::sort(numbers);
    std::string list = "wanted layers";
    for (const int number : numbers) list += " " + to_string(number);
    note(list);
  };
  // Redundant copies arrive besides the originals; the audio client keeps one of each.
  callbacks.on_audio_packet = [this](ByteView packet, uint64_t uid, uint32_t, uint32_t, bool,
                                     bool) {
    const std::lock_guard lock(mutex_);
    std::vector<Bytes>& packets = audio_[uid];
    // Compares whole packets, so a sender's identical packets count once even if they were sent
    // separately. Video frames below are kept with their repeats.
    if (std::ranges::find(packets, to_bytes(packet)) == packets.end()) {
      packets.push_back(to_bytes(packet));
    }
  };
  callbacks.on_video_frame = [this](ByteView frame, uint64_t uid, uint32_t, VideoFrameType) {
    const std::lock_guard lock(mutex_);
    video_[uid].push_back(to_bytes(frame));
  };
  return callbacks;
}

void MediaClient::subscribe(uint64_t uid, VideoSimulcastRes layer) {
  std::unique_lock lock(mutex_);
  wanted_[uid] = layer;
  const bool publishes = publishers_.contains(uid);
  // Unlocked first, since a callback made during the call would need this mutex.
  lock.unlock();
  if (publishes) session_.subscribe_video(uid, layer);
}

bool MediaClient::await_streams(uint64_t uid, VideoSimulcastRes layer) {
  subscribe(uid, layer);
  // The final 0 is the result code, so a refused subscription runs into the time limit. Events are
  // never cleared: an earlier success for the same member and layer satisfies this at once.
  return await("subscribed " + to_string(uid) + " " + to_string(static_cast<int>(layer)) + " 0");
}

void MediaClient::hold_next_wanted_list() {
  const std::lock_guard lock(mutex_);
  hold_ = Hold::kArmed;
}

bool MediaClient::await_held_wanted_list() const {
  std::unique_lock lock(mutex_);
  return hold_changed_.wait_for(lock, kPatience, [this] { return hold_ == Hold::kHeld; });
}

void MediaClient::release_wanted_list() {
  const std::lock_guard lock(mutex_);
  // Does nothing unless a list is being held: released too early, the hold stays armed and the
  // next list waits out its limit. Call `await_held_wanted_list` first.
  if (hold_ == Hold::kHeld) hold_ = Hold::kReleased;
  hold_changed_.notify_all();
}

std::shared_ptr<Member> MediaClient::session_member(uint64_t uid) {
  return session_.media() ? session_.media()->members().find(uid) : nullptr;
}

void MediaClient::note(const std::string& event) {
  const std::lock_guard lock(mutex_);
  events_.push_back(event);
}

void MediaClient::note_once(const std::string& event) {
  const std::lock_guard lock(mutex_);
  // Search and insertion share one lock, so two threads reporting the same event cannot both add
  // it.
  if (std::ranges::find(events_, event) == events_.end()) events_.push_back(event);
}

std::vector<Bytes> MediaClient::audio_from(uint64_t uid) const {
  const std::lock_guard lock(mutex_);
  // A sender not heard yet gives an empty list and gets no entry in the map.
  const auto found = audio_.find(uid);
  return found == audio_.end() ? std::vector<Bytes>{} : found->second;
}

std::vector<Bytes> MediaClient::video_from(uint64_t uid) const {
  const std::lock_guard lock(mutex_);
  const auto found = video_.find(uid);
  return found == video_.end() ? std::vector<Bytes>{} : found->second;
}

size_t MediaClient::count(const std::string& event) const {
  const std::lock_guard lock(mutex_);
  // Matches whole strings, so "login 200" does not count "relogin 200".
  return std::ranges::count(events_, event);
}

bool MediaClient::await(const std::string& event, size_t times) const {
  // Counts from the start of the session, so waiting for a repeat needs the total, such as 2 for
  // the second.
  return wait_until([&] { return count(event) >= times; });
}

std::optional<NetstatInfo> MediaClient::own_net_state() const {
  const std::lock_guard lock(mutex_);
  return own_net_state_;
}

std::optional<NetstatInfo> MediaClient::member_net_state(uint64_t uid) const {
  const std::lock_guard lock(mutex_);
  const auto found = member_net_states_.find(uid);
  if (found == member_net_states_.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> MediaClient::events() const {
  const std::lock_guard lock(mutex_);
  return events_;
}

}  // namespace plax::test
