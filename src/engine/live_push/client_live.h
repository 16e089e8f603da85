// The live client that a live session owns: it prepares the configuration of a push, starts the
// front, connects the engine's reports to the session's configuration and hands frames on.
//
// Any thread may call it. The configuration's functions are called on a copy, outside any lock,
// on the engine's threads; they must not call the client back synchronously.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "engine/live_push/session_udp_live_push.h"
#include "engine/protocol/udp_live_config.h"

namespace oru_live_net {

class ClientLive {
 public:
  // The push's engine log goes into `log_folder` when nothing else has set that log up.
  explicit ClientLive(std::string log_folder = {});
  ~ClientLive();

  // Keeps the configuration; an empty one drops the functions. `settings` name the default
  // servers, the key and the check text.
  void start(UDPLiveConfig config, plax::LivePushSettings settings = {});
  // Starts the front and connects the reports. A front that runs already is used as it is. False
  // when the front has no session afterwards.
  bool start_engine();

  plax::Session_UDP_Live_Push& front() { return *front_; }
  int send_audio(const plax::LiveAudioFrame& frame);
  plax::LivePushStats get_statistics();
  uint64_t get_cid() const;

 private:
  UDPLiveConfig config() const;

  const std::string log_folder_;
  plax::LivePushConfig push_config_;
  mutable std::mutex mutex_;  // Guards live_config_.
  UDPLiveConfig live_config_;
  const std::unique_ptr<plax::Session_UDP_Live_Push> front_ =
      std::make_unique<plax::Session_UDP_Live_Push>();
};

}  // namespace oru_live_net
