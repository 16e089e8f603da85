#pragma once

#include <cstdint>
#include <string>

#include "engine/session/media_plane.h"
#include "engine/session/sender_check.h"

namespace plax {

// Follows the relay's push of the call to a live-streaming server. The relay does the pushing; a
// client only names the address at login and hears how it goes. Belongs to the session thread.
class BypassLive {
 public:
  BypassLive(const SessionServices& services, MediaPlane& media, SenderCheck& senders);

  const std::string& rtmp_url() const { return rtmp_url_; }
  // True when the address has changed, which takes a new login. Only the host of a running push can
  // change it.
  bool update_rtmp_url(const std::string& url);

  // The properties of the relay's answers.
  void on_logged_in(const PPN::PROPERTIES& props);
  void on_meeting_refresh(const PPN::PROPERTIES& props);

 private:
  void handle_rtmp_start_live_res(const RecvPacket& packet);
  void handle_rtmp_stop_live_res(const RecvPacket& packet);
  void handle_login_rtmp_res(const RecvPacket& packet);
  void grant_server(const std::string& address);
  bool is_hosting() const { return context_.bypass_live && context_.config.live.is_host; }

  SessionContext& context_;
  MediaPlane& media_;
  SenderCheck& senders_;
  std::string rtmp_url_;
  uint16_t live_code_ = 0;
  bool rtmp_logged_in_ = false;
};

}  // namespace plax
