#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/session/session_thread.h"

namespace plax {

// The media engine's face of a session. Operations may come from any thread and do not wait for the
// session; without one, or once it is logging out, they do nothing. Starting and stopping must not
// overlap with anything else.
class Session_PLAX {
 public:
  // Replaces a running session. False when the new one gets no thread.
  bool start_session(SessionConfig config, SessionCallbacks callbacks,
                     const MediaPlaneFactory& make_media, const SessionTiming& timing = {});
  // Waits for the session's threads and frees it. Not from one of its callbacks.
  void stop_session() { session_.reset(); }

  void login();
  void relogin();
  void logout(const LogoutReq& playout);
  void update_rtmp_url(std::string url);

  // A JSON notice for one member, always through the relay. 1 when the text is empty, else 0.
  int send_app_data(std::string text, uint64_t target_id);

  bool is_logged_in() const { return session_ && session_->context().logged_in; }
  // Empty before the login.
  SessionIpInfo ip_info() const;

 private:
  // Null, with a line in the log, when there is no session that could still act.
  SessionThreadPLAX* running_session() const;

  std::unique_ptr<SessionThreadPLAX> session_;
};

}  // namespace plax
