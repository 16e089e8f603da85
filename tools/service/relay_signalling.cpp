/*
 * Holds the publish/subscribe conversation with each member. on_data feeds a datagram to the
 * member's signalling and dispatches the commands that come out; the handlers store the requested
 * lists in the Member and push merged lists to those concerned. Answers and pushes leave as
 * datagrams when update runs. After a restart a member gets no pushes before its first command.
 */
#include "service/relay_signalling.h"

#include <algorithm>
#include <map>
#include <utility>

namespace plax::service {
namespace {

struct KcpConnectResCommand : JsonCommand {
  std::string_view GetCommandName() const override { return kConnectKcpResCommand; }
  // The client ignores a command whose body is null.
  void ToJson(Json::Value& body) const override { body = Json::objectValue; }
  void FromJson(const Json::Value&) override {}
};

bool names_stream_of(const PlaxSubscribeMsg& list, const Member& publisher) {
  return std::ranges::any_of(
      list.streams, [&](const PlaxSubStream& stream) { return publisher.owns(stream.ssrc); });
}

}  // namespace

void RelaySignalling::restart(Member& member) {
  member.signalling.restart();
  member.takes_pushes = false;
}

void RelaySignalling::on_connect(Member& member) {
  // The restart comes first, so that the answer belongs to the new conversation.
  restart(member);
  member.signalling.send(KcpConnectResCommand());
}

void RelaySignalling::on_data(Channel& channel, Member& member, const Incoming& incoming) const {
  member.signalling.input(incoming.body(), incoming.time_us / 1000);
  // One datagram may complete several commands or none. The try is inside the loop, so a malformed
  // command does not hold up those behind it.
  while (const auto command = member.signalling.receive()) {
    try {
      dispatch(channel, member, *command, incoming.time_us);
    } catch (const Json::Exception&) {
      // A malformed request gets no answer.
    }
    // The exchange yields the old value, so this happens once per conversation, after the first
    // command, even a malformed one. The lists are built from the current state and so include
    // changes made while pushes were held back.
    if (!std::exchange(member.takes_pushes, true)) {
      push_publications(channel, member);
      push_subscriptions(channel, member);
    }
  }
}

void RelaySignalling::push_all(Channel& channel) const {
  for (auto& [uid, member] : channel.members()) {
    push_publications(channel, member);
    push_subscriptions(channel, member);
  }
}

void RelaySignalling::update(Channel& channel, int64_t now_us) {
  for (auto& [uid, member] : channel.members()) {
    for (const Bytes& datagram : member.signalling.update(now_us / 1000)) {
      // The path is read at the time of sending, so waiting data follows a member that has changed
      // relay.
      channel.send(member, member.current_path, Command::kPubSub, datagram);
    }
  }
}

void RelaySignalling::dispatch(Channel& channel, Member& member, const CommandEnvelope& command,
                               int64_t now_us) const {
  if (command.name == kHeartBeatCommand) {
    member.signalling.send(KcpHeartBeatCommand(now_us / 1000));
  } else if (command.name == kPublishCommand) {
    on_publish(channel, member, command.read<PlaxPublishMsg>());
  } else if (command.name == kSubscribeCommand) {
    on_subscribe(channel, member, command.read<PlaxSubscribeMsg>());
  }
}

void RelaySignalling::on_publish(Channel& channel, Member& member,
                                 const PlaxPublishMsg& request) const {
  PlaxPublishResMsg answer;
  answer.code = refusal_code_;
  answer.seq = request.seq;
  member.signalling.send(answer);
  if (refusal_code_ != 0) return;

  // Each request replaces the whole list, and an empty one withdraws all streams.
  member.published.clear();
  if (!request.pub_list.empty()) member.published = request.pub_list.front().streams;
  for (Member* other : channel.others(member)) push_publications(channel, *other);
}

void RelaySignalling::on_subscribe(Channel& channel, Member& member,
                                   const PlaxSubscribeMsg& request) const {
  PlaxSubscribeResMsg answer;
  answer.code = refusal_code_;
  answer.audio_state = refusal_code_ == 0;
  answer.seq = request.seq;
  member.signalling.send(answer);
  if (refusal_code_ != 0) return;

  // Owners named only in the old list must hear that the subscription has ended: a change from
  // ssrc 7 to 9 reaches the owners of both.
  const PlaxSubscribeMsg before = std::exchange(member.subscribed, request);
  for (Member* other : channel.others(member)) {
    if (names_stream_of(before, *other) || names_stream_of(request, *other)) {
      push_subscriptions(channel, *other);
    }
  }
}

void RelaySignalling::push_publications(Channel& channel, Member& to) {
  if (!to.takes_pushes) return;
  PlaxPublishMsg push;
  // Both kinds of push draw on this one counter, and a member that takes no pushes uses up no
  // number.
  push.seq = to.next_push_seq++;
  for (const Member* other : channel.others(to)) {
    if (other->published.empty()) continue;
    PlaxPubStream& entry = push.pub_list.emplace_back();
    entry.uid = other->uid;
    entry.streams = other->published;
  }
  // The list is sent even when empty, which tells the member that the last stream has gone.
  to.signalling.send(push);
}

void RelaySignalling::push_subscriptions(Channel& channel, Member& to) const {
  if (!to.takes_pushes) return;
  std::map<uint32_t, PlaxSubStream> by_ssrc;
  for (const Member* other : channel.others(to)) {
    for (const PlaxSubStream& stream : other->subscribed.streams) {
      // Two subscribers to one ssrc give a single entry, and the first one found supplies its
      // settings.
      if (to.owns(stream.ssrc)) by_ssrc.try_emplace(stream.ssrc, stream);
    }
  }

  PlaxSubscribeMsg push;
  push.sub_audio = true;
  push.seq = to.next_push_seq++;
  for (const auto& [ssrc, stream] : by_ssrc) {
    // The configured limit replaces whatever the subscriber's own entry held.
    push.streams.emplace_back(stream).max_bandwidth_kbps = bandwidth_limit_kbps_;
  }
  to.signalling.send(push);
}

}  // namespace plax::service
