/*
 * Plays the relay to a single session, step by step as a test directs it. accept_login must come
 * first: it waits for the address that on_datagram takes from the first login request, and the
 * other sends go to that address. Publications and granted subscriptions are handed to signalling_
 * and leave with the datagrams that pump_signalling collects, so a test has to keep calling it.
 * The mutex guards the session's address, the signalling state and the count of probe answers,
 * which incoming datagrams change while the test reads them.
 */
#include "scripted_meeting_relay.h"

#include "base/clock.h"
#include "engine/protocol/media_messages.h"
#include "engine/protocol/peer_messages.h"
#include "engine/protocol/relay_messages.h"
#include "engine/signalling/signalling_messages.h"
#include "media_client.h"
#include "support/wait.h"

namespace plax::test {

ScriptedMeetingRelay::ScriptedMeetingRelay(uint64_t client_uid)
    : client_uid_(client_uid),
      signalling_({.channel_id = kChannelId,
                   .client_id = client_uid,
                   .mask = ServiceKeys().signalling_mask}) {
  // Port 0 lets the system choose a free one, so several relays can run side by side.
  socket_.open_without_proxy(Net::AddressFamily::kIpv4, {"127.0.0.1", 0});
  thread_.start_loop();
}

ScriptedMeetingRelay::~ScriptedMeetingRelay() {
  // Stopped here, before the members that incoming datagrams use are destroyed.
  thread_.stop();
}

bool ScriptedMeetingRelay::accept_login() {
  if (!wait_until([this] { return session_address().has_value(); })) return false;
  TurnRes answer;
  answer.code = LoginResInfo::kOk;
  send(Command::kTurnRes, answer, kChannelId, client_uid_);
  return true;
}

void ScriptedMeetingRelay::send_from(uint64_t uid, Command command, const PPN::Marshallable& body) {
  send(command, body, uid, kChannelId);
}

void ScriptedMeetingRelay::send_audio_from(uint64_t uid) {
  send_from(uid, Command::kAudio, TurnData(MediaClient::audio_packet(1)));
}

void ScriptedMeetingRelay::send_video_from(uint64_t uid) {
  send_from(uid, Command::kVideo, TurnData(MediaClient::audio_packet(1)));
}

void ScriptedMeetingRelay::send_logout_from(uint64_t uid) {
  send_from(uid, Command::kLogout, TurnLogoutNew_2());
}

void ScriptedMeetingRelay::push_publications(uint64_t uid, const std::vector<uint32_t>& ssrcs) {
  push_publications({{uid, ssrcs}});
}

void ScriptedMeetingRelay::push_publications(
    const std::map<uint64_t, std::vector<uint32_t>>& ssrcs_by_uid) {
  PlaxPublishMsg push;
  push.seq = ++push_seq_;
  for (const auto& [uid, ssrcs] : ssrcs_by_uid) {
    // A member with an empty list is still named in the push, with no streams.
    PlaxPubStream& member = push.pub_list.emplace_back();
    member.uid = uid;
    for (const uint32_t ssrc : ssrcs) member.streams.emplace_back().ssrc = ssrc;
  }
  const std::lock_guard lock(mutex_);
  signalling_.send(push);
}

void ScriptedMeetingRelay::pump_signalling() {
  std::vector<Bytes> datagrams;
  {
    const std::lock_guard lock(mutex_);
    datagrams = signalling_.update(now_ms());
  }
  // Sent after the lock is released, because session_address() takes the same mutex.
  for (const Bytes& datagram : datagrams) {
    socket_.send_to(
        *session_address(),
        wire::make_datagram(
            SUPER_HEADER(Command::kPubSub, kChannelId, address().to_key(), client_uid_), datagram));
  }
}

bool ScriptedMeetingRelay::sync() {
  send(Command::kTurnRttReq, UdpRttReq(), kChannelId, client_uid_);
  // The answers are counted over the relay's whole life, so the third probe waits for three.
  // probes_ is outside the lock, so calls must come from one thread.
  const size_t expected = ++probes_;
  return wait_until([&] {
    const std::lock_guard lock(mutex_);
    return probe_answers_ >= expected;
  });
}

std::optional<Net::InetAddress> ScriptedMeetingRelay::session_address() const {
  const std::lock_guard lock(mutex_);
  return session_;
}

// Needs a known session address. The relay's own messages pass the channel as src_id and the
// client as channel_id; those sent for a member pass the member and the channel.
void ScriptedMeetingRelay::send(Command command, const PPN::Marshallable& body, uint64_t src_id,
                                uint64_t channel_id) {
  socket_.send_to(
      *session_address(),
      wire::make_datagram(SUPER_HEADER(command, src_id, address().to_key(), channel_id), body));
}

void ScriptedMeetingRelay::on_datagram(const Net::InetAddress& from, ByteView datagram) {
  const auto header = wire::parse<SUPER_HEADER>(datagram);
  if (!header) return;
  const std::lock_guard lock(mutex_);
  // The first login request settles the address; its retries and later logins leave it alone.
  if (header->command == Command::kTurnReq && !session_) session_ = from;
  if (header->command == Command::kTurnRttRes) ++probe_answers_;
  if (header->command == Command::kConnectKcp) signalling_.restart();
  if (header->command != Command::kPubSub) return;
  signalling_.input(datagram.subspan(SUPER_HEADER::kSize), now_ms());
  // Every subscription is granted, which lets the members' media in.
  while (const auto command = signalling_.receive()) {
    if (command->name != kSubscribeCommand) continue;
    PlaxSubscribeResMsg answer;
    answer.audio_state = true;
    // The answer repeats the request's number, which ties it to that subscription.
    answer.seq = command->read<PlaxSubscribeMsg>().seq;
    signalling_.send(answer);
  }
}

}  // namespace plax::test
