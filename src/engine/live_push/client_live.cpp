/*
 * Prepares a push, starts its front and links the front's reports to functions in the stored
 * configuration. start only stores settings; start_engine then runs the front with them and
 * installs the callbacks. Each callback fetches the configuration afresh, so a later start changes
 * who hears the reports without reinstalling anything.
 */
#include "engine/live_push/client_live.h"

namespace oru_live_net {

ClientLive::ClientLive(std::string log_folder) : log_folder_(std::move(log_folder)) {}

ClientLive::~ClientLive() = default;

void ClientLive::start(UDPLiveConfig config, plax::LivePushSettings settings) {
  push_config_ = {};
  push_config_.channel_id = 633;
  push_config_.log.directory = log_folder_;
  // The settings go in whole first, and the configuration's address and server are then written
  // over them. Reversed, the move would erase those values. All of this reads config before it is
  // moved away below.
  push_config_.push = std::move(settings);
  push_config_.push.url = config.push_url;
  push_config_.push.udp_live_server = config.server;
  push_config_.push.use_given_server = config.has_server;
  std::lock_guard lock(mutex_);
  live_config_ = std::move(config);
}

UDPLiveConfig ClientLive::config() const {
  std::lock_guard lock(mutex_);
  return live_config_;
}

bool ClientLive::start_engine() {
  // The front is started only if it is not running, so push_config_ has no effect on one that
  // already runs.
  if (!front_->running() && !front_->start(push_config_)) return false;
  if (!front_->has_session()) return false;
  // Each report reads the functions of the configuration that holds when it comes.
  plax::LivePushCallbacks callbacks;
  // The function is copied out of the temporary configuration, so it stays valid during the call
  // even if start replaces the configuration meanwhile. An empty one is skipped.
  callbacks.on_server_disconnect = [this](int32_t code) {
    if (const auto f = config().on_server_disconnect) f(code);
  };
  callbacks.on_netstat_change = [this](uint64_t id, int16_t level, const plax::NetstatInfo& info) {
    if (const auto f = config().on_netstat_change) f(id, level, info);
  };
  callbacks.on_video_send_rate_change = [this](uint32_t kbps, int32_t fps, float ratio) {
    if (const auto f = config().on_video_send_rate_change) f(kbps, fps, ratio);
  };
  callbacks.on_force_key_frame = [this](uint32_t code) {
    if (const auto f = config().on_force_key_frame) f(code);
  };
  callbacks.on_login_result = [this](int32_t code) {
    if (const auto f = config().on_start_live) f(static_cast<uint32_t>(code));
  };
  callbacks.on_live_code = [this](uint16_t code) {
    if (const auto f = config().on_live_code) f(code);
  };
  callbacks.on_stop_live = [this] {
    if (const auto f = config().on_stop_live) f();
  };
  front_->set_callbacks(std::move(callbacks));
  return true;
}

int ClientLive::send_audio(const plax::LiveAudioFrame& frame) {
  return front_->send_udp_live_audio(frame);
}

plax::LivePushStats ClientLive::get_statistics() {
  return front_->get_statistics();
}

uint64_t ClientLive::get_cid() const {
  return front_->get_cid();
}

}  // namespace oru_live_net
