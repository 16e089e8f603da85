/*
 * Runs the request and answer traffic with the service. Requests get a number, wait in
 * pending_requests_ and go out through channel_; an answer with the same number and the right kind
 * retires them. Incoming datagrams are only stored by on_recv_data, and `update` sends what is
 * due, then dispatches complete commands to their handlers. Lists pushed by the service are
 * acknowledged and compared with the previous ones, and only the differences are reported.
 * on_timer lets the supervisor choose between a heartbeat and a new connection, after which the
 * pending requests are repeated.
 */
#include "engine/signalling/subscribe_client.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/engine_log.h"
#include "engine/signalling/ssrc.h"

namespace plax {
namespace {

constexpr size_t kMaxPendingRequests = 200;

template <typename Answer>
Answer failure(uint32_t seq) {
  Answer answer;
  answer.code = ~uint32_t{0};
  answer.seq = seq;
  return answer;
}

}  // namespace

SubscribeClient::SubscribeClient(const SignallingParams& params, Callbacks callbacks)
    : OwnStreamLists(params.client_id),
      callbacks_(std::move(callbacks)),
      channel_(params),
      supervisor_(now_ms()) {}

uint32_t SubscribeClient::send_publish() {
  PlaxPublishMsg request;
  request.pub_list = {published()};
  request.seq = next_seq_++;
  // A snapshot, so that can_serve judges by what was announced and not by later edits of the own
  // list.
  announced_streams_ = published().streams;
  submit(request.seq, request);
  return request.seq;
}

uint32_t SubscribeClient::send_subscribe() {
  PlaxSubscribeMsg request = subscribed();
  request.seq = next_seq_++;
  submit(request.seq, request);
  return request.seq;
}

void SubscribeClient::reconnect() {
  // The restart has to come first, or the repeated requests would go into the conversation being
  // dropped. Unlike request_connection, this sends no connect command.
  channel_.restart();
  resend_pending();
  supervisor_.on_connected();
}

void SubscribeClient::on_recv_data(ByteView datagram) {
  channel_.input(datagram, now_ms());
}

void SubscribeClient::update() {
  for (Bytes& datagram : channel_.update(now_ms())) {
    callbacks_.send_data(std::move(datagram), Command::kPubSub);
  }
  while (const auto command = channel_.receive()) dispatch_command(*command);
  // Requests that `submit` gave up are reported here, so the failure callback does not run inside
  // send_publish or send_subscribe.
  fail_abandoned();
}

void SubscribeClient::on_timer() {
  switch (supervisor_.tick(now_ms())) {
    case KcpSupervisor::Action::kHeartBeat:
      send_command(KcpHeartBeatCommand(now_ms()));
      break;
    case KcpSupervisor::Action::kReconnect:
      request_connection();
      break;
    case KcpSupervisor::Action::kNone:
      break;
  }
}

void SubscribeClient::submit(uint32_t seq, Request request) {
  // While a connection is being set up the request is only stored; on_connect_kcp_res sends it
  // along with the rest.
  if (!supervisor_.connecting()) send_request(request);
  // The size is tested before the insertion, so 201 requests can be pending. The next one moves
  // all 201 to the abandoned ones and then waits alone. A late answer to an abandoned request
  // finds nothing to retire and is ignored.
  if (pending_requests_.size() > kMaxPendingRequests) abandoned_requests_.merge(pending_requests_);
  pending_requests_.insert_or_assign(seq, std::move(request));
}

void SubscribeClient::send_request(const Request& request) {
  std::visit([this](const JsonCommand& command) { send_command(command); }, request);
}

void SubscribeClient::send_command(const JsonCommand& command) {
  channel_.send(command);
  supervisor_.on_sent(now_ms());
}

void SubscribeClient::resend_pending() {
  // The map is ordered by seq, so repeats go out in ascending order and a newer list follows the
  // older one it replaces.
  for (const auto& [seq, request] : pending_requests_) send_request(request);
}

void SubscribeClient::fail_abandoned() {
  // The map is emptied before the first callback, so a callback that submits requests and
  // overflows the backlog again does not alter the map being walked.
  for (const auto& [seq, request] : std::exchange(abandoned_requests_, {})) {
    if (std::holds_alternative<PlaxPublishMsg>(request)) {
      callbacks_.publish_response(failure<PlaxPublishResMsg>(seq));
    } else {
      callbacks_.subscribe_response(failure<PlaxSubscribeResMsg>(seq));
    }
  }
}

// The request travels outside KCP, since it is what tells the service to start afresh too.
void SubscribeClient::request_connection() {
  channel_.restart();
  resend_pending();
  const std::string text = KcpConnectCommand(now_ms()).ToJsonString();
  // Bypassing channel_ means that the text must be scrambled here with the channel's mask.
  callbacks_.send_data(scramble(byte_view(text), channel_.mask()), Command::kConnectKcp);
}

void SubscribeClient::dispatch_command(const CommandEnvelope& command) {
  using Handler = void (SubscribeClient::*)(const CommandEnvelope&);
  // A heartbeat has no handler because its arrival is all that matters. A name missing from this
  // table is ignored and does not reach the supervisor either.
  static constexpr std::pair<std::string_view, Handler> kHandlers[] = {
      {kPublishCommand, &SubscribeClient::on_publish},
      {kSubscribeCommand, &SubscribeClient::on_subscribe},
      {kPublishResCommand, &SubscribeClient::on_publish_res},
      {kSubscribeResCommand, &SubscribeClient::on_subscribe_res},
      {kConnectKcpResCommand, &SubscribeClient::on_connect_kcp_res},
      {kHeartBeatCommand, nullptr},
  };
  for (const auto& [name, handler] : kHandlers) {
    if (name != command.name) continue;
    // Comes before the handler, so a command that proves malformed still counts as received.
    supervisor_.on_received(now_ms());
    try {
      if (handler) (this->*handler)(command);
    } catch (const Json::Exception& error) {
      ELOG(kError, "[pub_sub]dropped a malformed %s: %s", command.name.c_str(), error.what());
    }
  }
}

void SubscribeClient::on_publish(const CommandEnvelope& command) {
  // Parsing comes first: a malformed list throws here, before it is acknowledged or replaces the
  // stored one.
  const auto push = command.read<PlaxPublishMsg>();
  PlaxPublishResMsg answer;
  answer.seq = push.seq;
  send_command(answer);

  // The exchange stores the new list and yields the old one for the comparison, so the callback
  // already runs against the updated state.
  const auto changes = diff_publish(std::exchange(remote_publish_, push.pub_list), push.pub_list);
  if (!changes.empty()) callbacks_.publish_updated(changes);
}

void SubscribeClient::on_subscribe(const CommandEnvelope& command) {
  const auto push = command.read<PlaxSubscribeMsg>();
  PlaxSubscribeResMsg answer;
  answer.audio_state = true;
  answer.seq = push.seq;
  for (const PlaxSubStream& subscription : push.streams) {
    // An unavailable source adds a warning but leaves the answer's code at 0, so the other
    // subscriptions are not refused.
    if (can_serve(subscription)) continue;
    answer.warnings.push_back(PlaxSubState::source_unavailable(subscription));
  }
  send_command(answer);

  // Reported after every push, even one without changes, unlike publish_updated.
  callbacks_.subscribe_updated(
      diff_subscribe(std::exchange(remote_subscribe_, push.streams), push.streams));
}

void SubscribeClient::on_publish_res(const CommandEnvelope& command) {
  const auto answer = command.read<PlaxPublishResMsg>();
  if (retire<PlaxPublishMsg>(answer.seq)) callbacks_.publish_response(answer);
}

void SubscribeClient::on_subscribe_res(const CommandEnvelope& command) {
  const auto answer = command.read<PlaxSubscribeResMsg>();
  // Looked up before `retire`, which erases the request whose streams are needed. A refusal leaves
  // the granted streams as they were.
  const auto pending = pending_requests_.find(answer.seq);
  if (pending != pending_requests_.end() && answer.code == 0) {
    if (const auto* request = std::get_if<PlaxSubscribeMsg>(&pending->second)) {
      granted_streams_ = request->streams;
    }
  }
  if (retire<PlaxSubscribeMsg>(answer.seq)) callbacks_.subscribe_response(answer);
}

// Requests may thus reach the service twice; it answers both, and the second answer is ignored.
void SubscribeClient::on_connect_kcp_res(const CommandEnvelope&) {
  supervisor_.on_connected();
  resend_pending();
}

template <typename Message>
bool SubscribeClient::retire(uint32_t seq) {
  const auto pending = pending_requests_.find(seq);
  // Both kinds of request share one counter, so the kind is checked too; an answer of the wrong
  // kind leaves the request pending.
  if (pending == pending_requests_.end() || !std::holds_alternative<Message>(pending->second)) {
    return false;
  }
  pending_requests_.erase(pending);
  return true;
}

bool SubscribeClient::may_send(uint32_t ssrc) const {
  const auto names = [ssrc](const std::vector<PlaxSubStream>& streams) {
    return std::ranges::find(streams, ssrc, &PlaxSubStream::ssrc) != streams.end();
  };
  // If stream 1 is granted and a pending request asks for stream 2 alone, both count. Once that
  // request is granted, only stream 2 does.
  return names(granted_streams_) ||
         std::ranges::any_of(pending_requests_, [&](const auto& pending) {
           const auto* request = std::get_if<PlaxSubscribeMsg>(&pending.second);
           return request && names(request->streams);
         });
}

std::vector<uint32_t> SubscribeClient::video_maybe_sent() const {
  std::vector<uint32_t> ssrcs;
  const auto add = [&](const std::vector<PlaxSubStream>& streams) {
    for (const PlaxSubStream& stream : streams) {
      // Audio is left out, and a stream named by several requests is added once.
      if (is_video_ssrc(stream.ssrc) && std::ranges::find(ssrcs, stream.ssrc) == ssrcs.end()) {
        ssrcs.push_back(stream.ssrc);
      }
    }
  };
  add(granted_streams_);
  for (const auto& [seq, pending] : pending_requests_) {
    if (const auto* request = std::get_if<PlaxSubscribeMsg>(&pending)) add(request->streams);
  }
  return ssrcs;
}

// The audio stream has level 0 and so serves everything; the service relies on these answers.
bool SubscribeClient::can_serve(const PlaxSubStream& subscription) const {
  // One announced stream at or below the wanted level is enough: level 2 serves requests for 2 and
  // 4 but not for 1. With nothing announced, no subscription can be served.
  return std::ranges::any_of(announced_streams_, [&](const PlaxStreamInfo& stream) {
    return resolution_level(stream.ssrc) <= resolution_level(subscription.ssrc);
  });
}

}  // namespace plax
