#include "engine/session/session_plax.h"

#include <utility>

#include "base/engine_log.h"
#include "engine/protocol/peer_messages.h"

namespace plax {

bool Session_PLAX::start_session(SessionConfig config, SessionCallbacks callbacks,
                                 const MediaPlaneFactory& make_media, const SessionTiming& timing) {
  stop_session();
  session_ = std::make_unique<SessionThreadPLAX>(std::move(config), std::move(callbacks),
                                                 make_media, timing);
  if (!session_->start()) stop_session();
  return session_ != nullptr;
}

void Session_PLAX::login() {
  if (auto* session = running_session()) session->login();
}

void Session_PLAX::relogin() {
  if (auto* session = running_session()) session->relogin();
}

void Session_PLAX::logout(const LogoutReq& playout) {
  if (auto* session = running_session()) session->logout(playout);
}

void Session_PLAX::update_rtmp_url(std::string url) {
  if (auto* session = running_session()) session->update_rtmp_url(std::move(url));
}

int Session_PLAX::send_app_data(std::string text, uint64_t target_id) {
  SessionThreadPLAX* session = running_session();
  if (!session) return 0;
  if (text.empty()) return 1;
  AppNotifyData notice;
  notice.data = std::move(text);
  notice.target_id = target_id;
  session->context().post([session, notice = std::move(notice)] {
    session->route().send_to_relay(Command::kAppNotify, notice);
  });
  return 0;
}

SessionIpInfo Session_PLAX::ip_info() const {
  return is_logged_in() ? session_->route().ip_info() : SessionIpInfo();
}

SessionThreadPLAX* Session_PLAX::running_session() const {
  if (!session_) {
    ELOG_BOTH(kInfo, "[VOIP]Engine is null,can't do anything!");
    return nullptr;
  }
  if (session_->context().logouting) {
    ELOG_BOTH(kInfo, "[VOIP]Engine is logouting,can't do anything!");
    return nullptr;
  }
  return session_.get();
}

}  // namespace plax
