// The client end of the signalling: sends the own lists until they are answered, acknowledges the
// service's lists and reports how they changed, and keeps the connection alive.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "engine/protocol/super_header.h"
#include "engine/signalling/command_channel.h"
#include "engine/signalling/kcp_supervisor.h"
#include "engine/signalling/list_changes.h"
#include "engine/signalling/own_stream_lists.h"
#include "engine/signalling/signalling_messages.h"

namespace plax {

// Not thread-safe, and without timers of its own: SubscribeModule supplies both lock and ticks.
class SubscribeClient : public OwnStreamLists {
 public:
  // All are required. They run inside `update` and `on_timer`, and may call the client.
  struct Callbacks {
    std::function<void(Bytes payload, Command command)> send_data;
    std::function<void(const PublishChanges&)> publish_updated;
    std::function<void(const SubscribeChanges&)> subscribe_updated;
    // One answer per request. A request that overflows the backlog gets a failure made here.
    std::function<void(const PlaxPublishResMsg&)> publish_response;
    std::function<void(const PlaxSubscribeResMsg&)> subscribe_response;
  };

  SubscribeClient(const SignallingParams& params, Callbacks callbacks);

  // Both return the request's sequence number; they share one counter.
  uint32_t send_publish();
  uint32_t send_subscribe();

  // Starts a fresh KCP conversation and repeats every unanswered request on it.
  void reconnect();

  // The payload of a received kPubSub packet. It takes effect at the next `update`.
  void on_recv_data(ByteView datagram);
  // Every CKcpConn::kUpdateIntervalMs: sends what is due and handles what has arrived.
  void update();
  // Every KcpSupervisor::kTickIntervalMs.
  void on_timer();

  // Whether the service may be sending this stream: the last request that it granted asks for it,
  // or one that it has not answered yet and may have applied already.
  bool may_send(uint32_t ssrc) const;
  // Every video stream of which that holds, once each.
  std::vector<uint32_t> video_maybe_sent() const;

 private:
  using Request = std::variant<PlaxPublishMsg, PlaxSubscribeMsg>;

  void submit(uint32_t seq, Request request);
  void send_request(const Request& request);
  void send_command(const JsonCommand& command);
  void resend_pending();
  void fail_abandoned();
  void request_connection();

  void dispatch_command(const CommandEnvelope& command);
  void on_publish(const CommandEnvelope& command);
  void on_subscribe(const CommandEnvelope& command);
  void on_publish_res(const CommandEnvelope& command);
  void on_subscribe_res(const CommandEnvelope& command);
  void on_connect_kcp_res(const CommandEnvelope& command);

  template <typename Message>
  bool retire(uint32_t seq);
  bool can_serve(const PlaxSubStream& subscription) const;

  Callbacks callbacks_;
  CommandChannel channel_;
  KcpSupervisor supervisor_;

  uint32_t next_seq_ = 0;
  std::map<uint32_t, Request> pending_requests_;
  std::map<uint32_t, Request> abandoned_requests_;
  std::vector<PlaxStreamInfo> announced_streams_;  // As in the last "Publish" sent.
  // What the last granted "Subscribe" asked for, which the service sends until it grants another.
  std::vector<PlaxSubStream> granted_streams_;

  std::vector<PlaxPubStream> remote_publish_;
  std::vector<PlaxSubStream> remote_subscribe_;
};

}  // namespace plax
