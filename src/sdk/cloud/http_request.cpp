#include "sdk/cloud/http_request.h"

#include <algorithm>
#include <utility>

#include "base/json.h"
#include "base/singleton.h"
#include "base/string_util.h"

namespace plax {
namespace {

constexpr int kNoTimeout = -1;
constexpr int kMinTimeoutMs = 1000;

}  // namespace

HttpRequest::HttpRequest(std::string url, std::string body, HttpCompletion completion)
    : handle_(oru_http_create_request(std::move(url), std::move(body), std::move(completion))) {
  if (const auto proxy = ubrik::Singleton<ubrik::ProxyConf>::GetExistingInstance()) {
    oru_http_set_proxy(handle_, *proxy);
  }
}

HttpRequest& HttpRequest::AddHeader(std::string_view name, std::string_view value) {
  oru_http_add_request_header(handle_, name, value);
  return *this;
}

HttpRequest& HttpRequest::AddHeaders(const HttpHeaders& headers) {
  for (const auto& [name, value] : headers) AddHeader(name, value);
  return *this;
}

HttpRequest& HttpRequest::AsPost(std::string_view content_type) {
  oru_http_set_request_method_as_post(handle_);
  return AddHeader("Content-Type", content_type);
}

HttpRequest& HttpRequest::SetTimeout(int timeout_ms) {
  oru_http_set_timeout(handle_, timeout_ms);
  return *this;
}

HttpRequest& HttpRequest::SetOptions(std::string_view options_json, int default_timeout_ms) {
  const Json::Value options = json::parse(options_json).value_or(Json::Value());
  oru_http_set_low_speed(handle_, json::get<int>(options, "low_limit"),
                         json::get<int>(options, "low_time"));
  const int timeout_ms = json::get<int>(options, "timeout", default_timeout_ms);
  return timeout_ms == kNoTimeout ? *this : SetTimeout(std::max(timeout_ms, kMinTimeoutMs));
}

HttpRequest& HttpRequest::OnProgress(HttpProgress callback) {
  oru_http_set_request_progress_cb(handle_, std::move(callback));
  return *this;
}

HttpRequest& HttpRequest::OnSpeed(HttpSpeed callback) {
  oru_http_set_request_speed_cb(handle_, std::move(callback));
  return *this;
}

HttpRequest& HttpRequest::OnTransfer(HttpProgress callback) {
  oru_http_set_request_transfer_cb(handle_, std::move(callback));
  return *this;
}

std::string EscapeQueryValue(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (c == '&' || c == '#' || c == ' ' || IsControlByte(c)) {
      out += UrlEncode({&c, 1});
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace plax
