// The push-URL service of live streaming, and its statistics endpoint: names the live servers and
// the login token of each push.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "service/environment.h"

namespace plax::service {

// Thread-safe.
class PushUrlService {
 public:
  static constexpr char kRoot[] = "/live";
  static constexpr char kPushPath[] = "/live/getudppushurl";
  static constexpr char kReportPath[] = "/live/statics/report/vodLive/udpPushLog";

  // Writes "live_push_server", "live_push_test_server" and "live_report_server".
  explicit PushUrlService(Environment& environment);

  // "ip:port" texts, tried in order. None at first.
  void set_servers(std::vector<std::string> servers);
  // A `token_type` of 0 makes the client build an RSA token itself.
  void set_token(std::string token, int token_type);
  // Answers every request with this HTTP status.
  void set_status(int status);

 private:
  HttpResponse answer(const HttpRequest& request) const;

  mutable std::mutex mutex_;  // Guards the four below.
  std::vector<std::string> servers_;
  std::string token_ = "plax-live-token";
  int token_type_ = 1;
  int status_ = 200;
};

}  // namespace plax::service
