#include "control_client.h"

#include <algorithm>
#include <map>

#include "engine/protocol/media_messages.h"

namespace plax::test {

using std::to_string;

class ControlClient::Media : public MediaPlane {
 public:
  Media(ControlClient& client, const SessionServices& services)
      : client_(client), context_(services.context) {
    client.on_monitor_tick_ = services.on_monitor_tick;
    services.commands.add_on_worker(
        Command::kAudio, Senders::kRelay | Senders::kPeer,
        [on_media = services.on_member_media, &context = context_](const RecvPacket& packet) {
          // As the call's own media half, which takes no media until the peer has answered.
          if (context.turn_channel_state != ChannelState::kConnected) return false;
          call_if_set(on_media, packet.header);
          return true;
        },
        [&client, received = services.on_media_received](const RecvPacket& packet) {
          if (!packet.parse<TurnData>()) return;
          received();
          client.note("audio from " + to_string(packet.header.src_id));
        });
    services.commands.add(Command::kLogout, Senders::kRelay | Senders::kLocal,
                          [&client](const RecvPacket& packet) {
                            client.note("logout of " + to_string(packet.header.src_id));
                          });
  }

  void start() override {}
  void stop() override { client_.note("stop"); }
  void reset() override { client_.note("reset"); }
  CallSummary finish_call() override { return {}; }
  void on_login_start() override { client_.note("login start"); }
  void on_login_accepted(std::optional<int32_t> svr_uid) override {
    client_.note(svr_uid ? "svr_uid " + to_string(*svr_uid) : "no svr_uid");
  }
  void on_logged_in() override {}
  void on_peer_connected(std::optional<uint8_t> echo_version) override {
    client_.note(echo_version ? "connected by echo" : "connected by heartbeat");
  }
  void on_bypass_live(bool on) override { client_.note(on ? "live on" : "live off"); }

  MemberFacts* find_member(uint64_t uid) override {
    return members_.contains(uid) ? &members_[uid] : nullptr;
  }
  void add_member(uint64_t uid, uint8_t, bool rejoin) override {
    members_[uid] = {};
    client_.note((rejoin ? "rejoin " : "join ") + to_string(uid));
  }
  void on_client_join(uint64_t uid, uint8_t version) override {
    context_.turn_channel_state = ChannelState::kConnected;
    add_member(uid, version, false);
  }
  void on_member_heard(uint64_t uid) override { client_.note("heard " + to_string(uid)); }
  void on_peer_net_type(NetType) override {}

  void on_first_rtt(int) override {}
  void on_rtt(int) override { client_.note("rtt"); }
  void on_peer_loss_report(uint8_t audio, uint8_t video) override {
    client_.note("peer lost " + to_string(audio) + " " + to_string(video));
  }
  void on_relay_loss_report(const TurnRefreshMultiRes&) override { client_.note("relay report"); }
  MediaStatus status() const override { return {.audio_loss = 3, .video_loss = 4}; }

 private:
  ControlClient& client_;
  SessionContext& context_;
  std::map<uint64_t, MemberFacts> members_;
};

SessionTiming brisk_timing() {
  SessionTiming timing;
  timing.login_wait_ms = 60'000;
  timing.request_first_retry_ms = 60'000;
  timing.relay_check_ms = 600'000;
  timing.punch_retries = 100'000;
  timing.refresh_ms = timing.echo_ms = timing.echo_heart_ms = 20;
  timing.relay_probe_ms = timing.punch_ms = 20;
  timing.relay_select = timing.round_trip = {20, 20};
  return timing;
}

SessionConfig control_config(uint64_t uid, const std::vector<Net::InetAddress>& relays) {
  SessionConfig config;
  config.client_id = uid;
  config.channel_id = kChannelId;
  for (const auto& relay : relays) config.relays.turn_addrs.push_back({relay.to_string()});
  return config;
}

ControlClient::ControlClient(SessionConfig config, const SessionTiming& timing,
                             const std::function<void(SessionThreadPLAX&)>& prepare)
    : session_(
          std::move(config), callbacks(),
          [this](const SessionServices& services) {
            return std::make_unique<Media>(*this, services);
          },
          timing) {
  session_.start();
  call_if_set(prepare, session_);
  session_.login();
}

void ControlClient::give_qos_params(SessionThreadPLAX& session) {
  session.context().set_qos_params({}, 2);
}

SessionCallbacks ControlClient::callbacks() {
  const auto result = [this](const char* name) {
    return [this, name](const LoginResInfo& info) {
      {
        const std::lock_guard lock(mutex_);
        last_login_ = info;
      }
      note(name + to_string(info.code));
    };
  };
  const auto numbered = [this](const char* name) {
    return [this, name](auto value) { note(name + to_string(static_cast<int>(value))); };
  };
  SessionCallbacks callbacks;
  callbacks.on_login_result = result("login ");
  callbacks.on_relogin_result = result("relogin ");
  callbacks.on_disconnect = numbered("disconnect ");
  callbacks.on_p2p_state = numbered("p2p ");
  callbacks.on_rtmp_start_result = numbered("rtmp start ");
  callbacks.on_rtmp_stop_result = numbered("rtmp stop ");
  callbacks.on_live_code = numbered("live code ");
  callbacks.on_logout_done = [this] { note("logout done"); };
  callbacks.on_notify_port = [this](uint16_t port) { notify_port_ = port; };
  callbacks.on_public_ip_change = [this](const std::string& address, bool force) {
    note((force ? "forced address " : "address ") + address);
  };
  callbacks.on_connect = [this](const ConnectInfo& info) {
    {
      const std::lock_guard lock(mutex_);
      last_connect_ = info;
    }
    note("connect");
  };
  return callbacks;
}

void ControlClient::note(const std::string& event) {
  std::unique_lock lock(mutex_);
  events_.push_back(event);
  const auto reaction = reaction_;
  lock.unlock();
  call_if_set(reaction, event);
}

void ControlClient::set_reaction(std::function<void(const std::string&)> reaction) {
  const std::lock_guard lock(mutex_);
  reaction_ = std::move(reaction);
}

std::vector<std::string> ControlClient::events() const {
  const std::lock_guard lock(mutex_);
  return events_;
}

size_t ControlClient::count(const std::string& event) const {
  const std::lock_guard lock(mutex_);
  return std::ranges::count(events_, event);
}

bool ControlClient::await(const std::string& event, size_t times) const {
  return wait_until([&] { return count(event) >= times; });
}

LoginResInfo ControlClient::last_login() const {
  const std::lock_guard lock(mutex_);
  return last_login_;
}

ConnectInfo ControlClient::last_connect() const {
  const std::lock_guard lock(mutex_);
  return last_connect_;
}

void ControlClient::send_audio() {
  session_.route().send_to_peer(Command::kAudio, TurnData(Bytes(20, 1)));
}

void ControlClient::monitor_tick(int p2p_srtt8) {
  session_.context().post([this, p2p_srtt8] { on_monitor_tick_(p2p_srtt8); });
}

}  // namespace plax::test
