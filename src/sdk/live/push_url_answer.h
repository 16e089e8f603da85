// The push-URL service of live streaming: the request's body, and what its answer says.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace plax_livestream {

// A push URL is accepted when it holds "rtmp://p" and the service's push domain, anywhere. The URL
// is only data for the service, which checks it; nothing fetches it.
bool IsPushUrlAccepted(const std::string& url, const std::string& push_domain);

// {"deviceId":...,"pushUrl":...}, compact, without a final line feed.
std::string PushUrlRequestBody(const std::string& device_id, const std::string& push_url);

struct PushUrlAnswer {
  std::vector<std::string> servers;  // "ip:port", to be tried in order.
  std::string token;                 // Decoded; empty for a missing or malformed one.
  int token_type = 0;                // 0: the engine makes the token itself.
};

// Empty values for a failed request or an answer that is not a JSON object.
PushUrlAnswer ParsePushUrlAnswer(bool ok, int http_code, const std::string& body);

// The body for the log, with the token blanked.
std::string MaskedAnswer(const std::string& body);

}  // namespace plax_livestream
