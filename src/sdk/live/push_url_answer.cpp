/*
 * Screens push URLs, builds the service's request and reads its answer. ParsePushUrlAnswer starts
 * from empty values and fills in what it can read, so a failure shows as missing servers or token,
 * not as an error.
 */
#include "sdk/live/push_url_answer.h"

#include <json/value.h>

#include "base/json.h"
#include "base/string_util.h"

namespace plax_livestream {

bool IsPushUrlAccepted(const std::string& url, const std::string& push_domain) {
  // The empty domain needs its own test, because find("") succeeds at position 0 of any URL.
  return url.find("rtmp://p") != std::string::npos && !push_domain.empty() &&
         url.find(push_domain) != std::string::npos;
}

std::string PushUrlRequestBody(const std::string& device_id, const std::string& push_url) {
  Json::Value body;
  body["deviceId"] = device_id;
  body["pushUrl"] = push_url;
  return plax::json::compact(body);
}

PushUrlAnswer ParsePushUrlAnswer(bool ok, int http_code, const std::string& body) {
  PushUrlAnswer answer;
  if (!ok || http_code != 200) return answer;
  const auto object = plax::json::parse_object(body);
  if (!object) return answer;
  for (const Json::Value& server : plax::json::array(*object, "udpservers")) {
    // One malformed entry is passed over without giving up the others, and those keep their order.
    if (!server.isObject()) continue;
    const auto url = plax::json::find_exact<std::string>(server, "url");
    if (url && !url->empty()) answer.servers.push_back(*url);
  }
  answer.token_type = plax::json::get<int>(*object, "tokenType", 0);
  const auto token = plax::json::find_exact<std::string>(*object, "token");
  if (token) answer.token = ubrik::Base64Decode(*token).value_or("");
  return answer;
}

std::string MaskedAnswer(const std::string& body) {
  auto object = plax::json::parse_object(body);
  if (!object) return body.size() > 200 ? body.substr(0, 200) : body;
  if (object->isMember("token")) (*object)["token"] = "***";
  return plax::json::compact(*object);
}

}  // namespace plax_livestream
